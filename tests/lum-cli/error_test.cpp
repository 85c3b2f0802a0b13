// The error chain: full text from the outside in, and the code of the
// outermost coded error.

#include <gtest/gtest.h>

#include "lum-cli/error.h"

namespace {

using namespace lum;
using lum::cli::Error;
using namespace lum::cli;

// Each level's text is joined with ": ", the outermost first. The code is looked up separately and
// may come from any level.
TEST(ErrorChain, TextAndCode)
{
    const Error coded = Error::coded(ErrorCode::Usage, "the output must be a different file from the input");
    EXPECT_EQ(coded.text(), "the output must be a different file from the input");
    EXPECT_EQ(coded.code(), ErrorCode::Usage);

    // Context given as plain text has no code of its own, so the Usage code underneath still
    // shows.
    const Error wrapped = Error(coded).context("embedding into a.mov");
    EXPECT_EQ(wrapped.text(), "embedding into a.mov: the output must be a different file from the input");
    EXPECT_EQ(wrapped.code(), ErrorCode::Usage);

    // Here the code sits in the middle: the uncoded outer level is passed over, and the uncoded
    // innermost one adds only text.
    const Error cdp = Error::plain("line 7: bad checksum")
                          .context(CodedError{ErrorCode::CorruptInput, "invalid CDP on MCC line 7"})
                          .context("conforming c.mcc");
    EXPECT_EQ(cdp.text(), "conforming c.mcc: invalid CDP on MCC line 7: line 7: bad checksum");
    EXPECT_EQ(cdp.code(), ErrorCode::CorruptInput);

    const Error container =
        Error(ContainerError::output(IoError{IoErrorKind::Other, "No space left on device"}))
            .context("writing the movie")
            .context("embedding into a.mov");
    EXPECT_EQ(container.text(),
              "embedding into a.mov: writing the movie: writing output: No space left on device");
    // An I/O failure wrapped in text-only levels has no code at all, so callers must handle an
    // empty code().
    EXPECT_FALSE(container.code().has_value());

    EXPECT_FALSE(Error::output("creating a.tmp: denied").code().has_value());
    // The outermost coded level wins.
    const Error both = Error::coded(ErrorCode::NoCaptions, "x").context(CodedError{ErrorCode::Internal, "y"});
    EXPECT_EQ(both.code(), ErrorCode::Internal);
}

// with_context takes a callable that returns the context. A success keeps its value, and a failure
// becomes a chained Error.
TEST(ErrorChain, ContextHelpersPassSuccessThroughAndWrapFailures)
{
    lum::Result<int, IoError> ok = 5;
    EXPECT_EQ(with_context(ok, [] { return "never"; }).value(), 5);
    lum::Result<int, IoError> bad = lum::fail(IoError{IoErrorKind::NotFound, "No such file or directory"});
    // The IoError's message ends up innermost, behind the "opening m.mxf" that the helper
    // supplies.
    auto wrapped = with_context(bad, [] { return context::opening("m.mxf"); });
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_EQ(wrapped.error().text(), "opening m.mxf: No such file or directory");
}

} // namespace
