// YAML documents parsed from memory: the tree on success, the parser's located message on failure.
#include "common/YAML.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

	// Each pass overwrites the source buffer while the tree is still in use, so a tree that kept
	// pointers into the text would read '#' here.
	TEST(YAML, ATreeOutlivesItsText)
	{
		auto text = std::make_unique<std::string>("base: &b\n  x: 1\ncopy: *b\nlist: [a, b]\n");
		for (bool resolve : {true, false})
		{
			Error error;
			std::optional<YAMLTree> tree = ParseYAMLFromString(*text, "doc.yaml", &error, resolve);
			ASSERT_TRUE(tree.has_value());
			EXPECT_FALSE(error.IsValid());
			text->assign(text->size(), '#');
			// Aliases read as their anchors whichever way it was asked.
			EXPECT_EQ(tree->root["copy"]["x"].Scalar(), "1");
			EXPECT_EQ(tree->root["list"][1].Scalar(), "b");
			// The second pass needs the document again, since the first left only '#' characters
			// in it.
			text = std::make_unique<std::string>("base: &b\n  x: 1\ncopy: *b\nlist: [a, b]\n");
		}
	}

	TEST(YAML, ASyntaxErrorGivesNothingAndALocatedMessage)
	{
		// The bracket opened on the second line never closes.
		const std::string text = "a: 1\nb: [1, 2\n";
		Error error;
		EXPECT_FALSE(ParseYAMLFromString(text, "GameIndex.yaml", &error, true).has_value());
		EXPECT_EQ(error.GetDescription().rfind("GameIndex.yaml:", 0), 0u) << error.GetDescription();
		// The name and its colon fill indices 0 to 14, so a search from 15 finds only a later
		// colon.
		EXPECT_NE(error.GetDescription().find(':', 15), std::string::npos) << "line and column follow the name";
		EXPECT_EQ(text, "a: 1\nb: [1, 2\n");
		EXPECT_FALSE(ParseYAMLFromString(text, "x", nullptr, false).has_value()) << "a null error is fine";
		// Well-formed syntax still fails when an alias has no anchor.
		EXPECT_FALSE(ParseYAMLFromString("*undefined_alias\n", "x", &error, true).has_value());
	}

} // namespace
