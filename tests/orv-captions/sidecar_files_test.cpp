// Caption files beside the media: the extension table's lookups and the
// discovery of the files that share a media file's name.

#include <gtest/gtest.h>

#include <fstream>

#include "lum-platform/files.h"
#include "orv-captions/sidecar/kinds.h"
#include "support/paths.h"
#include "support/samples.h"

namespace orv::captions::sidecar {
namespace {

namespace fs = std::filesystem;

// Lookups by extension are checked on plain path strings, while discovery runs against real
// folders: a test fills a temporary directory and compares the result of find_sidecars with the
// exact list of paths, order included. The touch helper writes one byte unless given text, which
// is enough where the name alone decides; the .xml files get real text because their content
// decides. A failed write ends touch but not the calling test, which runs on and reports its own
// mismatch too.
void touch(const fs::path& path, std::string_view text = "x")
{
    ASSERT_TRUE(lum::platform::write_file_atomic(path, text));
}

TEST(SidecarKinds, ExtensionsFamiliesAndTiming)
{
    struct Case {
        const char* path;
        const char* extension;
        uint8_t family;
    };
    // An extension needs a name before its dot and text after it, so ".srt" and "show." both give
    // an empty one. A dot in a folder name does not count, as "dir.d/show" shows.
    for (const Case& c : std::initializer_list<Case>{{"show.en.SRT", "srt", 1},
                                                     {"show.", "", kUnknownFamily},
                                                     {".srt", "", kUnknownFamily},
                                                     {"..", "", kUnknownFamily},
                                                     {"dir.d/show", "", kUnknownFamily},
                                                     {"a.Xml", "xml", 2},
                                                     {"a.890", "890", 0},
                                                     {"a.doc", "doc", kUnknownFamily}}) {
        EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
        EXPECT_EQ(family_of(extension_of(c.path)), c.family) << c.path;
    }
    EXPECT_TRUE(is_caption_file("A.WEBVTT"));
    EXPECT_FALSE(is_caption_file("movie.mxf"));
    EXPECT_EQ(dialog_extensions().size(), 25u);
    EXPECT_EQ(dialog_extensions().front(), "scc");

    for (const char* zero : {"srt", "ttml", "txt", "docx", "json"})
        EXPECT_TRUE(zero_timing_default(zero)) << zero;
    for (const char* media : {"scc", "mcc", "stl", "cin", "raw", "edl", "esf", "flc", "vnl", "xlsx"})
        EXPECT_FALSE(zero_timing_default(media)) << media;
}

TEST(SidecarDiscovery, FindsFilesSharingTheStemInPathOrder)
{
    const fs::path dir = test::temp_dir();
    touch(dir / "Show.MXF");
    touch(dir / "show.SCC");
    touch(dir / "show.srt");
    touch(dir / "show.txt");
    touch(dir / "show.xml", "<?xml version=\"1.0\"?>\n<tt xmlns=\"http://www.w3.org/ns/ttml\"></tt>");
    touch(dir / "show.mxf.scc");
    touch(dir / "show_v2.vtt");
    touch(dir / "other.srt");
    fs::create_directory(dir / "show.ttml"); // a folder, not a file
    const bool linked = test::make_symlink(dir / "show.srt", dir / "show.link.srt");

    // The stem matches without regard to case and as a prefix, so "show_v2.vtt" belongs to
    // "Show.MXF". Plain .txt files and folders stay out. Paths sort by byte value: 'S' comes
    // before 'l', and '.' before '_'.
    std::vector<fs::path> expected = {dir / "show.SCC", dir / "show.link.srt", dir / "show.mxf.scc",
                                      dir / "show.srt", dir / "show.xml",      dir / "show_v2.vtt"};
    if (!linked)
        std::erase(expected, dir / "show.link.srt");
    EXPECT_EQ(find_sidecars(dir / "Show.MXF"), expected);
    EXPECT_TRUE(find_sidecars(dir / "missing-folder" / "show.mxf").empty());
}

TEST(SidecarDiscovery, XmlIsTakenOnlyForATtmlHead)
{
    const fs::path dir = test::temp_dir();
    touch(dir / "a.mp4");
    touch(dir / "a.plain.xml", "<tt>\n<body/></tt>"); // no namespace, no "<tt "
    // The 5000 spaces push the tag beyond the part of the file that is examined.
    touch(dir / "a.late.xml", std::string(5000, ' ') + "<tt xmlns=\"http://www.w3.org/ns/ttml\"/>");
    touch(dir / "a.spaced.xml", "<TT lang=\"en\"></TT>"); // "<tt " after lower-casing
    EXPECT_EQ(find_sidecars(dir / "a.mp4"), std::vector<fs::path>{dir / "a.spaced.xml"});
}

TEST(SidecarDiscovery, ReadsOnlyTheHeadOfAnXmlFile)
{
    // A sparse file far larger than any whole-file read accepts: only its
    // head can have been looked at when it is found.
    const fs::path dir = test::temp_dir();
    touch(dir / "big.mxf");
    {
        // The inner scope closes the stream, so the head is on disk before the file is resized.
        std::ofstream out(dir / "big.xml", std::ios::binary);
        out << "<tt xmlns=\"http://www.w3.org/ns/ttml\">";
    }
    std::error_code error;
    // The cast comes before the shift because 5 << 30 does not fit in a 32-bit int.
    fs::resize_file(dir / "big.xml", uint64_t(5) << 30, error);
    if (error)
        GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
    EXPECT_EQ(find_sidecars(dir / "big.mxf"), std::vector<fs::path>{dir / "big.xml"});
}

} // namespace
} // namespace orv::captions::sidecar
