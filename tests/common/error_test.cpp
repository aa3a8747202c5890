/*
 * Fixes how an Error changes its kind and its text through the static setters, which take a
 * pointer, and the member forms. The cases build their own objects and share nothing, so their
 * order does not matter.
 */
#include "common/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(Error, StaticSettersIgnoreANullError)
{
	Error::Clear(nullptr);
	Error::SetErrno(nullptr, ENOENT);
	Error::SetErrno(nullptr, "open() failed: ", ENOENT);
	Error::SetString(nullptr, "text");
	Error::SetStringView(nullptr, "text");
	Error::SetStringFmt(nullptr, "{} {}", 1, "two");
	Error::AddPrefix(nullptr, "prefix: ");
	// Reaching here without a crash is the check: every static form is null-safe.
}

TEST(Error, ErrnoDescriptions)
{
	Error plain;
	Error::SetErrno(&plain, ENOENT);
	EXPECT_EQ(plain.GetType(), Error::Type::Errno);
	// The number is fixed, but the wording comes from strerror because it belongs to the C
	// library.
	EXPECT_EQ(plain.GetDescription(), std::string("errno 2: ") + std::strerror(ENOENT));

	Error prefixed;
	Error::SetErrno(&prefixed, "mkdir() failed: ", EACCES);
	EXPECT_EQ(prefixed.GetDescription(), std::string("mkdir() failed: errno 13: ") + std::strerror(EACCES));

	const Error created = Error::CreateErrno(EEXIST);
	EXPECT_EQ(created.GetType(), Error::Type::Errno);
	EXPECT_EQ(created.GetDescription(), std::string("errno 17: ") + std::strerror(EEXIST));
}

TEST(Error, ClearKeepsTheKind)
{
	Error error;
	EXPECT_EQ(error.GetType(), Error::Type::None);
	EXPECT_FALSE(error.IsValid());
	error.SetErrno("x: ", EIO);
	Error::Clear(&error);
	// Clearing empties the text and leaves the kind at Errno, so the kind alone does not show
	// whether a description is present.
	EXPECT_EQ(error.GetType(), Error::Type::Errno);
	EXPECT_EQ(error.GetDescription(), "");
}

TEST(Error, TextReplacesAnErrnoAndPrefixesJoin)
{
	Error error;
	Error::SetErrno(&error, EIO);
	Error::SetString(&error, "bad header");
	EXPECT_EQ(error.GetType(), Error::Type::String);
	EXPECT_EQ(error.GetDescription(), "bad header");

	Error::AddPrefix(&error, "load failed: ");
	EXPECT_EQ(error.GetDescription(), "load failed: bad header");
	EXPECT_EQ(error.GetType(), Error::Type::String);

	// The view ends inside a longer literal with no terminator at that point, so only its length
	// of 9 can stop the copy.
	Error::SetStringView(&error, std::string_view("view text here", 9));
	EXPECT_EQ(error.GetDescription(), "view text");
	Error::SetStringFmt(&error, "{} of {}", 3, "four");
	EXPECT_EQ(error.GetDescription(), "3 of four");

	Error empty;
	empty.AddPrefix("only: ");
	EXPECT_EQ(empty.GetDescription(), "only: ");
	// A prefix changes the text and never the kind, even when it is the only text there.
	EXPECT_EQ(empty.GetType(), Error::Type::None);
}
