/*
 * Runs outside programs as child processes and hands their exit code and output to the tests. The
 * Python and probe helpers go through run_tool, which turns a failed start into a test failure;
 * python_has calls run_process itself, so a missing interpreter just gives false. A non-zero exit
 * code is left to the caller, except in readeia608 and gunzip, which check theirs.
 */
#include "support/oracle.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "lum-base/text.h"
#include "support/samples.h"

namespace orv::test {

lum::platform::ProcessOutput run_tool(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& input)
{
    lum::platform::RunOptions options;
    options.input = input;
    auto result = lum::platform::run_process(program, args, options);
    if (!result) {
        // Records the failure without leaving the test, so the caller carries on with a
        // default-constructed output.
        ADD_FAILURE() << "cannot run " << program << ": " << result.error().text;
        return {};
    }
    return *result;
}

const std::string& python()
{
#ifdef _WIN32
    // No distribution interpreter here: only one on PATH counts, so that a
    // build machine's files seen through a mapped drive are never run.
    static const std::string interpreter = "python3";
#else
    // Debian's own interpreter is where python3-* packages install.
    static const std::string interpreter =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
#endif
    return interpreter;
}

bool python_has(const std::string& module)
{
    // An import that raises makes the interpreter exit with a non-zero code, which reads as
    // absent, just like an interpreter that cannot start.
    auto result = lum::platform::run_process(python(), {"-c", "import " + module});
    return result && result->exit_code == 0;
}

lum::platform::ProcessOutput run_python(const std::string& code, const std::vector<std::string>& args)
{
    // After -c, Python puts the first extra argument in sys.argv[1], which is where the snippets
    // look for it.
    std::vector<std::string> full = {"-c", code};
    full.insert(full.end(), args.begin(), args.end());
    return run_tool(python(), full);
}

lum::platform::ProcessOutput run_probe(const std::vector<std::string>& args)
{
    return run_tool((bin_dir() / "orv-probe").string(), args);
}

std::map<std::pair<size_t, uint32_t>, uint16_t> readeia608(const std::filesystem::path& media)
{
    // "frame:N ..." starts a frame; then lavfi.readeia608.K.cc=0xHHHH and
    // lavfi.readeia608.K.line=R for each row read.
    const auto meta = run_tool("ffmpeg", {"-v", "error", "-i", media.string(), "-vf",
                                          "readeia608,metadata=print:file=-", "-f", "null", "-"});
    EXPECT_EQ(meta.exit_code, 0) << meta.err;
    std::map<std::pair<size_t, uint32_t>, uint16_t> found;
    // Byte pairs of the current frame by their index K, waiting for the row they belong to. A pair
    // is stored only when its .cc line comes before its .line line.
    std::map<std::string, uint16_t> cc_by_index;
    size_t frame = 0;
    for (auto line : lum::split_lines(meta.out)) {
        line = lum::trim(line);
        if (line.starts_with("frame:")) {
            // "frame:12 pts:400" loses its first six characters and is cut at the space, leaving
            // 12.
            frame = size_t(*lum::parse_u64(lum::trim(lum::split(line.substr(6), ' ')[0])));
            // The indices start again in each frame, so a pair left over from the last one must
            // not match a row of this one.
            cc_by_index.clear();
            continue;
        }
        const auto eq = line.find('=');
        if (!line.starts_with("lavfi.readeia608.") || eq == std::string_view::npos)
            continue;
        const std::string key(line.substr(0, eq)), value(line.substr(eq + 1));
        // The prefix "lavfi.readeia608." is 17 characters long, so "lavfi.readeia608.0.cc" gives
        // the index "0".
        const std::string index = key.substr(17, key.find('.', 17) - 17);
        if (key.ends_with(".cc"))
            cc_by_index[index] = uint16_t(std::stoul(value, nullptr, 16));
        else if (key.ends_with(".line") && cc_by_index.count(index))
            found[{frame, uint32_t(*lum::parse_u64(value))}] = cc_by_index[index];
    }
    return found;
}

bool gunzip(const std::filesystem::path& gz, const std::filesystem::path& out)
{
    const auto run = run_python("import gzip,shutil,sys\n"
                                "with gzip.open(sys.argv[1]) as i, open(sys.argv[2],'wb') as o: "
                                "shutil.copyfileobj(i,o)",
                                {gz.string(), out.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0;
}

std::vector<std::string> ffmpeg_test_clip_inputs(const std::string& seconds)
{
    // The -t follows both inputs, so FFmpeg applies it to the output the caller appends; the two
    // generated sources have no end of their own.
    return {"-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "testsrc2=size=160x120:rate=30000/1001",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:sample_rate=48000",
            "-t",
            seconds};
}

} // namespace orv::test
