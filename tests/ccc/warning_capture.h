// A fixture that collects the warnings the readers report through the process-wide error callback, so a
// test can check what was said; errors still fail through the results.
#pragma once

#include "ccc/util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ccc::test
{
	// The warnings of the running test, in the order they were reported.
	inline std::vector<std::string> s_warnings;

	class WarningCapture : public testing::Test
	{
	protected:
		void SetUp() override
		{
			s_warnings.clear();
			set_custom_error_callback(
				[](const Error& error, ErrorLevel level)
				{
					if (level == ERROR_LEVEL_WARNING)
						s_warnings.push_back(error.message);
				});
		}
		void TearDown() override { set_custom_error_callback(nullptr); }
	};
} // namespace ccc::test
