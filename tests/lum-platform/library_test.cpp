/*
 * Loads a shared library, calls a function found in it, and checks that failures name the symbol
 * or file that was asked for. It also checks the path the program reports for itself.
 */
#include <gtest/gtest.h>

#include "lum-platform/library.h"
#include "support/samples.h"

namespace {

using lum::platform::Library;

/// A C run-time library that every installation has, and one of its functions.
#ifdef _WIN32
constexpr const char* kSystemLibrary = "msvcrt.dll";
#else
// The versioned name is needed: with glibc, plain `libc.so` is usually a linker script, which the
// loader cannot open.
constexpr const char* kSystemLibrary = "libc.so.6";
#endif

TEST(Library, LoadsAndFindsSymbols)
{
    auto library = Library::load(kSystemLibrary);
    ASSERT_TRUE(library) << library.error();
    const auto strlen_address = library->symbol("strlen");
    ASSERT_TRUE(strlen_address) << strlen_address.error();
    using Strlen = size_t (*)(const char*);
    EXPECT_EQ(reinterpret_cast<Strlen>(*strlen_address)("orvane"), 6u);
    const auto missing = library->symbol("no_such_symbol_here");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no_such_symbol_here"), std::string::npos);

    // The moved-from library has nothing left to search, not even the
    // program's own symbols.
    Library moved = std::move(*library);
    EXPECT_TRUE(moved.symbol("strlen"));
    // On Linux a null handle makes `dlsym` search the whole program, where `strlen` would be
    // found.
    EXPECT_FALSE(library->symbol("strlen"));
}

TEST(Library, FailureCarriesTheLoadersText)
{
    const auto path = orv::test::temp_dir() / "absent.so";
    const auto library = Library::load(path);
    ASSERT_FALSE(library);
    EXPECT_NE(library.error().find("absent.so"), std::string::npos) << library.error();
}

TEST(Library, ExecutablePathIsThisProgram)
{
    const auto path = lum::platform::executable_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // `stem` drops the ".exe" of Windows; renaming the test program breaks this check.
    EXPECT_EQ(path->stem(), "lum-platform-tests");
}

} // namespace
