// The export job against a stand-in conversion program that records what it
// is given: the job description, the temporary files and their folders, the
// program's failures, and the media road (an MXF file built here, its CDPs
// checked byte for byte in the intermediate MCC file).

#include "orv-captions/export/job.h"

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "export_converter.h"
#include "lum-formats/mcc.h"
#include "lum-platform/process.h"
#include "support/caption_sequence.h"
#include "support/mxf_builder.h"
#include "support/paths.h"
#include "support/samples.h"

namespace orv::captions::exporting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Temporary names contain the process id, so the expected names and patterns below are built from
// it.
const std::string kPid = std::to_string(lum::platform::current_process_id());

/// The programme's first `frames` frames as CDPs in an MXF file at 29.97
/// drop frame from 01:00:00;00, written to `path`; the CDPs are returned.
std::vector<lum::Bytes> write_captioned_mxf(const fs::path& path, size_t frames)
{
    orv::test::MxfLayout layout;
    // 107892 is 01:00:00;00 counted in frames: 60 minutes of 1800 frames make 108000, less the two
    // numbers dropped in each of the 54 minutes that are not multiples of ten.
    layout.timecode = orv::test::MxfTimecodeComponent{107892, 30, true};
    std::vector<lum::Bytes> cdps;
    const auto programme = orv::test::captions::caption_programme(frames);
    for (size_t i = 0; i < frames; ++i) {
        // The frame's index is passed along with its captions, so the CDPs can be told apart and a
        // lost or swapped one shows up in a comparison.
        cdps.push_back(orv::test::captions::frame_cdp(programme[i], lum::FrameRate::Fps29_97, uint16_t(i)));
        layout.frames.push_back(
            {lum::Bytes(100, 0x11), orv::test::mxf_anc_element({orv::test::mxf_cdp_packet(cdps.back())})});
    }
    const lum::Bytes file = orv::test::build_mxf(layout);
    // The function returns a value, which rules out a fatal assertion; a failed write is recorded
    // and the test carries on.
    EXPECT_TRUE(lum::platform::write_file_atomic(path, lum::ByteView(file)));
    return cdps;
}

// Gives the smallest request the job accepts for a caption file, with no channel, and leaves
// offset, rate and drop flag at their defaults.
ExportRequest file_request(const fs::path& caption_file, const fs::path& output)
{
    ExportRequest request;
    request.source = CaptionFile{caption_file, std::nullopt};
    request.output_path = output;
    request.profile = "subRip";
    return request;
}

/// The job of the program's only "-C" call.
json only_job(const fs::path& dir)
{
    const auto calls = test::converter_calls(dir);
    EXPECT_EQ(calls.size(), 1u);
    // The expectation above does not stop the function, so the shape is checked again before the
    // call is indexed. A wrong shape gives a null value.
    if (calls.size() != 1 || calls[0].size() != 2 || calls[0][0] != "-C") {
        ADD_FAILURE() << "not one -C call";
        return {};
    }
    return json::parse(calls[0][1]);
}

/// The names in a folder.
std::set<std::string> listing(const fs::path& folder)
{
    // A directory iterator promises no order; the set makes the result comparable with a literal.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

/// Copies the source to the target, and notes the access of both folders.
const std::vector<test::Step> kCopyingConverter = {
    test::copy(test::job_member("source"), test::job_member("target")),
    test::note_access({test::job_member("source"), test::job_member("target")}, test::beside("access.json")),
};

/// Writes `text` as the job's target.
std::vector<test::Step> writing(std::string_view text)
{
    // The text is fixed whatever the source holds, so tests using this check the job description
    // and the result, not a conversion.
    return {test::write(test::job_member("target"), text)};
}

TEST(ExportRequest, ChannelNames)
{
    EXPECT_EQ(cc_channel_name(1), "ch01");
    EXPECT_EQ(cc_channel_name(4), "ch04");
    // CC channels run from 1 to 4, and a number outside that range gives no name rather than the
    // nearest one.
    EXPECT_EQ(cc_channel_name(0), std::nullopt);
    EXPECT_EQ(cc_channel_name(5), std::nullopt);
    EXPECT_EQ(service_channel_name(1), "programA");
    EXPECT_EQ(service_channel_name(5), "programE");
    // Services 1 to 5 have names of their own, and those from 6 upwards share "programF". Two
    // different services can thus map to one name, so the name cannot be turned back into a
    // number.
    EXPECT_EQ(service_channel_name(6), "programF");
    EXPECT_EQ(service_channel_name(63), "programF");
    EXPECT_EQ(service_channel_name(0), std::nullopt);
}

TEST(ExportJob, OffsetText)
{
    // `text` has no sign even for negative frames, because the direction travels separately in the
    // job's "offset_type".
    struct Case {
        int64_t frames;
        lum::FrameRate rate;
        bool drop;
        std::string_view text;
    };
    // The same 107892 frames read 01:00:00;00 with drop frame and 00:59:56:12 without: 107892 / 30
    // is 3596 seconds with 12 frames over. Frame 1800 is 00:01:00;02 because ;00 and ;01 are
    // skipped at that minute, whereas minute ten skips nothing, so 17982 lands on ;00. A semicolon
    // marks drop frame, which applies at 29.97 and 59.94 only; at the other rates in the table the
    // flag is ignored.
    const Case cases[] = {
        {-107892, lum::FrameRate::Fps29_97, true, "01:00:00;00"},
        {-107892, lum::FrameRate::Fps29_97, false, "00:59:56:12"},
        {90000, lum::FrameRate::Fps25, false, "01:00:00:00"},
        {90000, lum::FrameRate::Fps25, true, "01:00:00:00"}, // no drop frame at 25
        {1800, lum::FrameRate::Fps29_97, true, "00:01:00;02"},
        {1799, lum::FrameRate::Fps29_97, true, "00:00:59;29"},
        {17982, lum::FrameRate::Fps29_97, true, "00:10:00;00"},
        {215784, lum::FrameRate::Fps59_94, true, "01:00:00;00"},
        {24 * 3600 * 24 + 5, lum::FrameRate::Fps24, false, "00:00:00:05"}, // hours wrap
        {1, lum::FrameRate::Fps23_976, true, "00:00:00:01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(offset_text(c.frames, c.rate, c.drop), c.text) << c.frames << " at " << c.rate.label();
}

TEST(ExportJob, ConverterJobIsCompactAndSorted)
{
    ExportRequest request;
    request.profile = "scenerist";
    // The value 4.0 has to stay a float: the text below expects "4.0", not "4".
    request.options = {{"Channel", "ch01"}, {"Rows", json(4.0)}};
    request.offset_frames = -107892;
    request.drop_frame = true;
    request.rate = lum::FrameRate::Fps29_97;
    // The source's channel differs from the one in the request's options, so a mix-up of decoding
    // and encoding options would show in the text below.
    const PreparedSource source{"/m/in.scc", "scenerist", "ch02"};
    // The whole text is compared, so a renamed, added or missing member fails here. Members come
    // out sorted by name, and the request's one rate and one drop flag fill both the source and
    // the target members.
    EXPECT_EQ(converter_job(request, source, "/o/.x.orv-1-2.scc").dump(),
              R"({"decoding_options":[{"name":"Channel","selected":"ch02"}],)"
              R"("encoding_options":[{"name":"Channel","selected":"ch01"},{"name":"Rows","selected":4.0}],)"
              R"("job_type":"convert","offset":"01:00:00;00","offset_type":"subtract","source":"/m/in.scc",)"
              R"("source_dropFrame":true,"source_frameRate":"29.97","source_profile":"scenerist",)"
              R"("target":"/o/.x.orv-1-2.scc","target_dropFrame":true,"target_frameRate":"29.97",)"
              R"("target_profile":"scenerist"})");

    // No offset: neither member; a drop flag at 25 counts for nothing; no
    // profile: no channel either.
    request.offset_frames = 0;
    // `drop_frame` is still true from above; only the rate changes, and that alone turns the flag
    // off in the job.
    request.rate = lum::FrameRate::Fps25;
    const json plain = converter_job(request, {"/m/in.srt", std::nullopt, "ch02"}, "/o/t.srt");
    EXPECT_FALSE(plain.contains("offset"));
    EXPECT_FALSE(plain.contains("offset_type"));
    EXPECT_FALSE(plain.contains("source_profile"));
    // The channel "ch02" is given but goes nowhere, since a decoding option is written only along
    // with a source profile.
    EXPECT_EQ(plain["decoding_options"], json::array());
    EXPECT_EQ(plain["source_dropFrame"], false);
    EXPECT_EQ(plain["target_frameRate"], "25");
    // A positive count is added and a negative one subtracted, as the -107892 above was.
    request.offset_frames = 12;
    EXPECT_EQ(converter_job(request, source, "t")["offset_type"], "add");
}

TEST(ExportJob, TemporaryNames)
{
    const std::regex source_name("orv-export-" + kPid + R"(-(\d+)\.mcc)");
    std::smatch m;
    const std::string first = temp_source_name("mcc");
    ASSERT_TRUE(std::regex_match(first, m, source_name)) << first;
    // The counter belongs to the whole process, and other tests may have moved it on already, so
    // its present value is read from a name instead of being assumed.
    const uint64_t counter = std::stoull(m[1]);
    struct Case {
        fs::path output;
        std::string_view stem, ext;
    };
    // A name without a usable extension gets "out". A leading dot belongs to the stem, so
    // ".hidden" becomes "..hidden.orv-<pid>-<n>.out". The last path is not valid text and falls
    // back to the stem "export", yet keeps its extension.
    const Case cases[] = {
        {"/out/captions.srt", "captions", "srt"},
        {"/out/subs", "subs", "out"},
        {"/out/.hidden", ".hidden", "out"},
        {"/out/a.b.vtt", "a.b", "vtt"},
        {"/out/trailing.", "trailing", "out"},
        {orv::test::path_with_invalid_text("/out/caf", ".srt"), "export", "srt"}, // not text
    };
    // Source and target names draw on one counter: if the source name above took 7, the first
    // target here takes 8 and the next 9. A call to either function inserted in between would
    // shift these expectations.
    uint64_t next = counter + 1;
    for (const Case& c : cases) {
        EXPECT_EQ(temp_target_name(c.output), fmt::format(".{}.orv-{}-{}.{}", c.stem, kPid, next, c.ext))
            << lum::platform::utf8_path(c.output);
        ++next;
    }
}

TEST(ExportJob, MediaCaptionsGoThroughMcc)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = dir / "show.mxf";
    const std::vector<lum::Bytes> cdps = write_captioned_mxf(media, 300);
    // The program and its records live in "bin", away from the output folder, whose listing is
    // checked further down.
    const fs::path program = test::write_converter(dir / "bin", kCopyingConverter);
    const fs::path out_dir = dir / "out";
    fs::create_directories(out_dir);

    ExportRequest request;
    request.source = MediaCaptions{media, cc_channel_name(3)};
    request.output_path = out_dir / "show-CC3.mcc";
    request.profile = "macCaption";
    request.offset_frames = -107892;
    request.drop_frame = true;
    const auto size = run_export(request, program);
    ASSERT_TRUE(size) << size.error();

    const json job = only_job(dir / "bin");
    EXPECT_EQ(job["source_profile"], "macCaption");
    EXPECT_EQ(job["decoding_options"], json::parse(R"([{"name":"Channel","selected":"ch03"}])"));
    EXPECT_EQ(job["offset"], "01:00:00;00");
    EXPECT_EQ(job["offset_type"], "subtract");
    EXPECT_EQ(job["source_frameRate"], "29.97");
    EXPECT_EQ(job["target_dropFrame"], true);
    const fs::path source = lum::platform::path_from_utf8(job["source"].get<std::string>());
    const fs::path target = lum::platform::path_from_utf8(job["target"].get<std::string>());
    EXPECT_TRUE(
        std::regex_match(source.filename().string(), std::regex("orv-export-" + kPid + R"(-\d+\.mcc)")));
    // The file sits one level down, in a folder made for this job, and not directly in the shared
    // temporary folder.
    EXPECT_EQ(source.parent_path().parent_path(), orv::test::system_temp_folder());
    EXPECT_TRUE(std::regex_match(target.filename().string(),
                                 std::regex(R"(\.show-CC3\.orv-)" + kPid + R"(-\d+\.mcc)")));
    // The target gets a folder of its own as well, but inside the output folder rather than in the
    // temporary one.
    EXPECT_EQ(target.parent_path().parent_path(), out_dir);
    // Both folders were the job's own, closed to everyone else.
    const auto access = json::parse(lum::platform::read_text_file(dir / "bin" / "access.json").value());
    EXPECT_EQ(access, json::array({"owner-only", "owner-only"}));

    // Only the output remains; the temporary folders are gone.
    EXPECT_EQ(listing(out_dir), std::set<std::string>{"show-CC3.mcc"});
    EXPECT_FALSE(fs::exists(source.parent_path()));
    EXPECT_FALSE(fs::exists(target.parent_path()));

    // The program was handed every CDP, unchanged, on its frame's timecode.
    const auto bytes = lum::platform::read_file(request.output_path).value();
    // The size the job returns is that of the finished output file.
    EXPECT_EQ(*size, bytes.size());
    const auto mcc = lum::mcc::read_mcc(lum::ByteView(bytes));
    ASSERT_TRUE(mcc) << to_string(mcc.error());
    EXPECT_EQ(mcc->header.time_code_rate, "30DF");
    EXPECT_EQ(mcc->header.creation_program, "Orvane 1.2.0");
    // A fatal check, because the loop below indexes the lines by the CDPs' count.
    ASSERT_EQ(mcc->lines.size(), cdps.size());
    for (size_t i = 0; i < cdps.size(); ++i)
        ASSERT_EQ(mcc->lines[i].data, cdps[i]) << "frame " << i;
    EXPECT_EQ(to_string(mcc->lines[0].timecode), "01:00:00;00");
    // Index 299 is 9 * 30 + 29, hence 9 seconds and 29 frames; no numbers are dropped in the first
    // minute of an hour.
    EXPECT_EQ(to_string(mcc->lines[299].timecode), "01:00:09;29");
}

TEST(ExportJob, CaptionFilesAreHandedOverAsTheyAre)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path program = test::write_converter(dir, writing("converted"));
    struct Case {
        const char* name;
        std::optional<std::string> profile;
        bool channel;
    };
    // The profile follows from the extension regardless of case, as "ep1.SCC" shows. The other
    // names get no profile, and so no channel either, although each request below asks for one.
    const Case cases[] = {
        {"ep1.SCC", "scenerist", true},
        {"ep1.mcc", "macCaption", true},
        {"news.srt", std::nullopt, false},
        {"README", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // `only_job` insists on a single recorded call, and the cases share one program, so its
        // log is cleared before each run.
        fs::remove(dir / "calls.jsonl");
        const fs::path file = dir / c.name;
        ASSERT_TRUE(lum::platform::write_file_atomic(file, std::string_view("captions")));
        ExportRequest request = file_request(file, dir / "out.srt");
        request.source = CaptionFile{file, cc_channel_name(2)};
        // At the default rate, 90 frames are three seconds of 30.
        request.offset_frames = 90;
        ASSERT_TRUE(run_export(request, program)) << c.name;
        const json job = only_job(dir);
        EXPECT_EQ(job["offset"], "00:00:03:00") << c.name;
        EXPECT_EQ(job["offset_type"], "add") << c.name;
        // The job names the caption file's own path, so no temporary copy comes between it and the
        // program.
        EXPECT_EQ(job["source"], lum::platform::utf8_path(file)) << c.name;
        EXPECT_EQ(job.contains("source_profile"), c.profile.has_value()) << c.name;
        if (c.profile) {
            EXPECT_EQ(job["source_profile"], *c.profile) << c.name;
        }
        EXPECT_EQ(job["decoding_options"].size(), c.channel ? 1u : 0u) << c.name;
        EXPECT_TRUE(fs::exists(file)) << "the caption file itself is left alone";
    }
}

TEST(ExportJob, SubtitleCuesGoThroughACaptionProject)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path program = test::write_converter(dir, kCopyingConverter);
    Cue cue;
    cue.start = 1.5;
    cue.end = 3.0;
    cue.lines = {{CueRun{"Bonjour"}}};
    ExportRequest request;
    request.source = Cues{{cue}, "fra"};
    request.output_path = dir / "show-fra.brdproj";
    request.profile = "subRip";
    request.rate = lum::FrameRate::Fps25;
    ASSERT_TRUE(run_export(request, program));

    const json job = only_job(dir);
    EXPECT_EQ(job["source_profile"], "brindleProject");
    // Cues carry a language but no channel, so there is nothing to choose when the project is
    // read.
    EXPECT_EQ(job["decoding_options"], json::array());
    const fs::path source = lum::platform::path_from_utf8(job["source"].get<std::string>());
    EXPECT_TRUE(std::regex_match(source.filename().string(), std::regex(R"(orv-export-\d+-\d+\.brdproj)")));
    EXPECT_FALSE(fs::exists(source.parent_path()));
    const std::string project = lum::platform::read_text_file(request.output_path).value();
    // Only valid JSON and the presence of the text and the language are asked for, which leaves
    // the project's layout free to change.
    EXPECT_TRUE(json::accept(project)) << project;
    EXPECT_NE(project.find("Bonjour"), std::string::npos) << project;
    EXPECT_NE(project.find("fra"), std::string::npos) << project;
}

TEST(ExportJob, TheOutputAloneTellsSuccess)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path input = dir / "in.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(input, std::string_view("1\n")));
    struct Case {
        const char* name;
        std::vector<test::Step> steps;
        std::optional<std::string_view> failure; ///< Nothing: success.
    };
    // Exit code 3 with a written target is a success, while an empty target is a failure. The
    // message comes from the first error line that is not blank, then from standard output, and
    // failing both from a fixed explanation. Being ended by a signal is a failure even though the
    // target holds "half". The flood is about 1.8 million bytes, more than a pipe usually holds,
    // so output has to be read while the program runs or both sides would wait forever.
    const Case cases[] = {
        {"an error code with an output",
         {test::write(test::job_member("target"), "x"), test::exit_with(3)},
         std::nullopt},
        {"an empty output and a message",
         {test::write(test::job_member("target"), ""), test::complain("\n \n  no such profile \n")},
         "quilltool failed: no such profile"},
        {"no output, only standard output", {test::print("Quill 9\n")}, "quilltool failed: Quill 9"},
        {"no output, no word",
         {},
         "quilltool wrote nothing: the track may have no captions in range (an offset that moves them before "
         "00:00:00:00 drops them)"},
        {"a flood, then a crash half-way through",
         {test::complain("warning: ", 200000), test::complain("\n"),
          test::write(test::job_member("target"), "half"), test::crash()},
         "quilltool was ended by a signal: warning: warning:"},
    };
    for (const Case& c : cases) {
        // Each case runs in a folder named after it, which keeps the scripts and records apart and
        // also puts blanks and commas into the paths.
        const fs::path bin = dir / c.name;
        fs::create_directories(bin);
        const fs::path out_dir = bin / "out";
        fs::create_directories(out_dir);
        const fs::path output = out_dir / "result.srt";
        // An earlier export already stands at the output path: success has to replace it and
        // failure has to leave it untouched.
        ASSERT_TRUE(lum::platform::write_file_atomic(output, std::string_view("the previous export")));

        const auto result = run_export(file_request(input, output), test::write_converter(bin, c.steps));
        if (!c.failure) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(*result, 1u);
            EXPECT_EQ(lum::platform::read_text_file(output).value(), "x");
        } else {
            ASSERT_FALSE(result) << c.name;
            // Only the start is compared because the flood makes the message long; the printed
            // text is cut to 200 characters for the same reason.
            EXPECT_TRUE(result.error().starts_with(*c.failure))
                << c.name << ": " << result.error().substr(0, 200);
            EXPECT_EQ(lum::platform::read_text_file(output).value(), "the previous export") << c.name;
        }
        // Whether it succeeded or failed, the job leaves no temporary file or folder beside the
        // output.
        EXPECT_EQ(listing(out_dir), std::set<std::string>{"result.srt"}) << c.name;
    }
}

TEST(ExportJob, PlantedLinksAndStaleFilesAreNotUsed)
{
    // Whatever sits at the names the job would once have used (a link in the
    // shared temporary folder to someone's file, a stale result beside the
    // output), the job neither writes through it nor takes it for success.
    const fs::path dir = orv::test::temp_dir();
    const fs::path media = dir / "show.mxf";
    write_captioned_mxf(media, 30);
    const fs::path victim = dir / "victim";
    ASSERT_TRUE(lum::platform::write_file_atomic(victim, std::string_view("precious")));
    const fs::path out_dir = dir / "out";
    fs::create_directories(out_dir);
    const fs::path output = out_dir / "show.srt";

    std::smatch m;
    // Taking a name reveals where the counter stands, and with it the names that would come next.
    const std::string now = temp_source_name("mcc");
    ASSERT_TRUE(std::regex_match(now, m, std::regex(R"(orv-export-\d+-(\d+)\.mcc)")));
    std::vector<fs::path> planted;
    // The 39 counter values after the current one are covered: if the name above took 7, these are
    // 8 to 46. One job needs far fewer, so whichever values it draws fall among them.
    for (uint64_t counter = std::stoull(m[1]) + 1; counter < std::stoull(m[1]) + 40; ++counter) {
        const fs::path link = fs::temp_directory_path() / fmt::format("orv-export-{}-{}.mcc", kPid, counter);
        // With an error code, a link that cannot be made does not throw and so does not end the
        // test before the planted files are cleared away.
        std::error_code ignored;
        fs::create_symlink(victim, link, ignored);
        planted.push_back(link);
        const fs::path stale = out_dir / fmt::format(".show.orv-{}-{}.srt", kPid, counter);
        ASSERT_TRUE(lum::platform::write_file_atomic(stale, std::string_view("stale result")));
        planted.push_back(stale);
    }

    ExportRequest request;
    request.source = MediaCaptions{media, cc_channel_name(1)};
    request.output_path = output;
    request.profile = "subRip";
    // This program has no steps and writes nothing, so a success could only come from one of the
    // stale files.
    const auto result = run_export(request, test::write_converter(dir, {}));
    // Cleaning up comes before the checks, since a failed fatal assertion leaves the test at once
    // and the links would stay in the shared temporary folder. Removing a link does not touch the
    // file it points to.
    for (const fs::path& path : planted)
        fs::remove(path);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("quilltool wrote nothing")) << result.error();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(lum::platform::read_text_file(victim).value(), "precious");
}

TEST(ExportJob, SourceFailures)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path program = test::write_converter(dir, writing("x"));
    const fs::path output = dir / "out.srt";
    auto request_for = [&](ExportSource source) {
        ExportRequest request;
        request.source = std::move(source);
        request.output_path = output;
        request.profile = "subRip";
        return request;
    };

    // A media file cut short fails with the reader's error, not with the
    // captions before the cut passed off as the whole programme.
    const fs::path whole = dir / "whole.mxf";
    write_captioned_mxf(whole, 300);
    const auto bytes = lum::platform::read_file(whole).value();
    const fs::path cut = dir / "cut.mxf";
    // Keeps the first 60 percent of the bytes, which cuts the file off well before its end.
    ASSERT_TRUE(lum::platform::write_file_atomic(cut, lum::ByteView(bytes).first(bytes.size() * 6 / 10)));
    const auto truncated = run_export(request_for(MediaCaptions{cut, "ch01"}), program);
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().starts_with("invalid mxf: ")) << truncated.error();

    // Five frames without an ancillary data element make a complete file that has no captions,
    // which must be an error too and not an empty export.
    const fs::path plain = dir / "plain.mxf";
    orv::test::MxfLayout layout;
    for (int i = 0; i < 5; ++i)
        layout.frames.push_back({lum::Bytes(64, 0), std::nullopt});
    const lum::Bytes file = orv::test::build_mxf(layout);
    ASSERT_TRUE(lum::platform::write_file_atomic(plain, lum::ByteView(file)));
    const auto none = run_export(request_for(MediaCaptions{plain, "ch01"}), program);
    ASSERT_FALSE(none);
    EXPECT_FALSE(none.error().empty());

    EXPECT_EQ(run_export(request_for(Cues{{}, "eng"}), program).error(), "No cues to export");
    // No program at all gives a hint on how to set one; the path in the next case does exist as a
    // value but cannot be started, and gives the "quilltool: " error.
    EXPECT_EQ(run_export(request_for(CaptionFile{whole, {}}), std::nullopt).error(),
              "quilltool not found (set ORV_QUILLTOOL)");
    const auto unstartable = run_export(request_for(CaptionFile{whole, {}}), dir / "no-such-program");
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().starts_with("quilltool: ")) << unstartable.error();

    // No call was recorded, so a source is read and checked before the program is started.
    EXPECT_TRUE(test::converter_calls(dir).empty()) << "the program ran for a source that failed";
    EXPECT_FALSE(fs::exists(output));
}

TEST(ExportJob, JobPublishesItsResult)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path input = dir / "in.srt";
    ASSERT_TRUE(lum::platform::write_file_atomic(input, std::string_view("1\n")));
    const fs::path program = test::write_converter(dir, writing("12345"));
    // The job finds the program where the operator points to it.
    ::setenv("ORV_QUILLTOOL", program.c_str(), 1);
    // No program is passed in, unlike with `run_export`: the job takes it from the environment
    // variable set above.
    const ExportJob job = spawn_export(file_request(input, dir / "out.srt"));
    ExportState state = poll_export(job);
    // Waits at least ten seconds before giving up. The variable is cleared only after this loop,
    // because the job works in the background and may look the program up after `spawn_export` has
    // returned.
    for (int i = 0; i < 2000 && std::holds_alternative<ExportState::Running>(state.value); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state = poll_export(job);
    }
    ::unsetenv("ORV_QUILLTOOL");
    // The output path can be read from the job itself, whatever state it is in.
    EXPECT_EQ(job.output_path, dir / "out.srt");
    // Fails both for a job that reported an error and for one still running when the wait ended,
    // and guards the two lookups that follow.
    ASSERT_TRUE(std::holds_alternative<ExportState::Done>(state.value));
    EXPECT_EQ(std::get<ExportState::Done>(state.value).output, dir / "out.srt");
    EXPECT_EQ(std::get<ExportState::Done>(state.value).bytes, 5u);
}

} // namespace
} // namespace orv::captions::exporting
