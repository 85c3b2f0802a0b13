// The export format table, the options answer of the conversion program and
// the values typed into the options editor, and the options cache with its
// reader jobs (run against a stand-in program that records its calls).

#include "orv-captions/export/formats.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "export_converter.h"
#include "support/samples.h"

namespace orv::captions::exporting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Adding a row to the table means updating the count here and, for a new extension, the list of
// extensions too. The row must also go among the others of its extension, or the order check
// fails.
TEST(ExportFormats, TableByExtension)
{
    const auto formats = export_formats();
    ASSERT_EQ(formats.size(), 102u);
    // The comparison looks at the extension alone, so neighbours with the same extension pass in
    // whatever order their keys stand.
    EXPECT_TRUE(std::is_sorted(formats.begin(), formats.end(),
                               [](const ExportFormat& a, const ExportFormat& b) { return a.ext < b.ext; }));
    // A row is (ext, key): no pair twice, though keys repeat across extensions.
    std::set<std::pair<std::string_view, std::string_view>> rows;
    for (const ExportFormat& format : formats)
        EXPECT_TRUE(rows.emplace(format.ext, format.key).second) << format.ext << " " << format.key;

    // Each extension appears once however many rows share it, in byte order, which puts "890"
    // before the letters.
    EXPECT_EQ(target_extensions(),
              (std::vector<std::string>{"890",  "asc", "ass",   "cap", "csv",    "dfxp", "docx", "edl",
                                        "esf",  "flc", "imscr", "itt", "json",   "mcc",  "pac",  "raw",
                                        "sami", "sbv", "scc",   "smi", "srt",    "ssa",  "stl",  "sub",
                                        "ttml", "txt", "vnl",   "vtt", "webvtt", "xlsx", "xml"}));
    const auto ebu_tt = find_format("xml", "ebuTt");
    ASSERT_TRUE(ebu_tt);
    EXPECT_EQ(ebu_tt->name, "EBU TT");
    // The key exists, but under "xml" only: a lookup needs both halves of the pair to match the
    // same row.
    EXPECT_FALSE(find_format("ttml", "ebuTt"));
    // Extensions are compared case-sensitively here, so a caller holding "XML" has to lower it
    // first.
    EXPECT_FALSE(find_format("XML", "ebuTt"));
    EXPECT_EQ(find_format("webvtt", "webVtt")->name, "WebVTT");
    EXPECT_EQ(find_format("xml", "aeTtml")->name, "A&E TTML");

    // The order of one extension's rows is the Profile list's.
    std::vector<std::string_view> sub;
    // These keys are not alphabetical, so sorting the table by (ext, key) would still pass the
    // order check above but fail here.
    for (const ExportFormat& format : formats)
        if (format.ext == "sub")
            sub.push_back(format.key);
    EXPECT_EQ(sub, (std::vector<std::string_view>{"subViewer", "sofni", "uDvd", "dvdArch"}));
}

TEST(ExportOptions, ParsesTheProgramsAnswer)
{
    // Banner before, a further line after: only the first object counts.
    const auto channel =
        parse_options_answer("quilltool 4.2 (c) somebody\n"
                             R"({"encode":[{"name":"Channel","type":"list","values":["1","2"]}]})"
                             "\n{\"trailing\": true}\nbye\n");
    ASSERT_TRUE(channel) << channel.error();
    ASSERT_EQ(channel->size(), 1u);
    EXPECT_EQ((*channel)[0].name, "Channel");
    EXPECT_EQ((*channel)[0].kind, ExportOptionKind::List);
    EXPECT_EQ((*channel)[0].values, (std::vector<json>{"1", "2"}));
    // The answer names no "selected", so the first of the list's values stands in for it.
    EXPECT_EQ((*channel)[0].selected, json("1"));

    // Elements that break a rule are skipped; the others stay, in order.
    const auto mixed = parse_options_answer(R"({"encode":[
        {"name":"Font","type":"dropdown","values":["a"]},
        {"name":7,"type":"text-input"},
        {"name":"Empty","type":"list","values":[]},
        "not an object",
        {"name":"Title","type":"text-input","selected":null},
        {"name":"Size","type":"number-input","selected":30},
        {"name":"Mode","type":"list","values":[1,2],"selected":{"x":[true]}}]})");
    ASSERT_TRUE(mixed) << mixed.error();
    // Seven elements go in and three come out. Dropped are the unknown type "dropdown", the name
    // that is a number, the list with no values and the bare string.
    ASSERT_EQ(mixed->size(), 3u);
    EXPECT_EQ((*mixed)[0].name, "Title");
    // A null selection on a text input counts as none and becomes the empty string.
    EXPECT_EQ((*mixed)[0].selected, json(""));
    EXPECT_EQ((*mixed)[1].kind, ExportOptionKind::NumberInput);
    EXPECT_EQ((*mixed)[1].selected, json(30));
    // A given selection is kept as it is, even when it is not among the list's values: here the
    // values are 1 and 2 and the selection is an object.
    EXPECT_EQ((*mixed)[2].selected, json::parse(R"({"x":[true]})"));

    // A missing "encode", one that is not an array and an empty array all mean "no options", which
    // is a success with an empty list and not an error.
    for (const char* none : {R"({"decode":[]})", R"({"encode":{}})", "[1, {\"encode\": []}]x"}) {
        // "[…" before the first "{" is ignored like any banner: the object
        // read is {"encode": []}, which has no options either.
        const auto empty = parse_options_answer(none);
        ASSERT_TRUE(empty) << none << ": " << empty.error();
        EXPECT_TRUE(empty->empty()) << none;
    }

    // Without any "{" there is nothing to parse, so the error is a fixed sentence. Once a "{" is
    // found, as in the next case, the JSON parser's own message follows the "options: " prefix.
    EXPECT_EQ(parse_options_answer("usage: quilltool ...").error(), "no options in quilltool's answer");
    const auto broken = parse_options_answer("ok {\"encode\": [1,");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("options: ")) << broken.error();
    EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
}

TEST(ExportOptions, ValuesFromTypedText)
{
    // The two number options differ only in the JSON type of their selection, and that type
    // decides the result: typing " 30 " gives the number 30.0 for the first and the string "30"
    // for the second.
    const ExportOption number{"Size", ExportOptionKind::NumberInput, {}, json(12)};
    const ExportOption number_as_text{"Size", ExportOptionKind::NumberInput, {}, json("12")};
    const ExportOption text{"Title", ExportOptionKind::TextInput, {}, json("")};
    const ExportOption list{
        "Mode", ExportOptionKind::List, {json(1), json(2), json("two"), json::array({1})}, json(1)};
    // Beyond a double's range without an exponent that says so.
    const std::string tiny = "0." + std::string(400, '0') + "1";
    // This is 10^400 times 10^-10, or 10^390, which is above a double's limit of about 1.8 *
    // 10^308 although its exponent is negative. The sign of the exponent therefore cannot tell
    // overflow from underflow.
    const std::string huge = "1" + std::string(400, '0') + "e-10";
    // An empty `value` means the text is refused, while json(nullptr) means it is accepted and
    // yields null. `typed` is only a view, so `tiny` and `huge` have to outlive the table.
    struct Case {
        const ExportOption* option;
        std::string_view typed;
        std::optional<json> value;
    };
    // Numbers are trimmed and must be used up entirely, so "30px" is refused. Infinities, NaN and
    // overflow become null, since JSON has no such numbers, and underflow becomes 0.0. Text keeps
    // its blanks. A list accepts only the exact text of one of its values and returns that value
    // with its own type: "2" gives the number 2, "2.0" matches nothing, and "[1]" finds the array.
    const Case cases[] = {
        {&number, " 30 ", json(30.0)},
        {&number, "+2.5e1", json(25.0)},
        {&number, "-0.5", json(-0.5)},
        {&number, "30px", std::nullopt},
        {&number, "", std::nullopt},
        {&number, "+-3", std::nullopt},
        {&number, "nan(1)", std::nullopt},
        {&number, "0x10", std::nullopt},
        {&number, "inf", json(nullptr)},
        {&number, "-Infinity", json(nullptr)},
        {&number, "NaN", json(nullptr)},
        {&number, "1e999", json(nullptr)},
        {&number, "-1e999", json(nullptr)},
        {&number, "1e-999", json(0.0)},
        {&number, tiny, json(0.0)},
        {&number, huge, json(nullptr)},
        {&number_as_text, " 30 ", json("30")},
        {&number_as_text, "abc", std::nullopt},
        {&text, "  keep blanks ", json("  keep blanks ")},
        {&list, "2", json(2)},
        {&list, "2.0", std::nullopt},
        {&list, "two", json("two")},
        {&list, "Two", std::nullopt},
        {&list, "[1]", json::array({1})},
    };
    for (const Case& c : cases) {
        const auto got = parse_option_value(*c.option, c.typed);
        EXPECT_EQ(got, c.value) << lum::quoted(c.typed);
        if (got && c.value) {
            // The JSON library treats 30 and 30.0 as equal, so the comparison above would miss an
            // integer returned in place of a float.
            EXPECT_EQ(got->type(), c.value->type()) << lum::quoted(c.typed); // 30 stays a float
        }
    }

    // A string is shown bare, without JSON quotes or escapes; other values are shown as JSON.
    EXPECT_EQ(option_value_text(json("a \"b\"")), "a \"b\"");
    EXPECT_EQ(option_value_text(json(nullptr)), "null");
    EXPECT_EQ(option_value_text(json(false)), "false");
    EXPECT_EQ(option_value_text(json(30)), "30");
    EXPECT_EQ(option_value_text(json(2.5)), "2.5");
    // Objects come out compact and with their keys sorted, so "a" moves ahead of "b".
    EXPECT_EQ(option_value_text(json::parse(R"({"b": [1, "x"], "a": null})")), R"({"a":null,"b":[1,"x"]})");
}

TEST(ExportOptions, ReadsThroughTheProgram)
{
    const fs::path dir = orv::test::temp_dir();
    const fs::path program = test::write_converter(
        dir, {test::print("Quill 9 ready\n"),
              test::print(R"({"encode": [{"name": "Channel", "type": "list", "values": ["ch01", "ch02"]}]})"
                          "\n")});
    const auto scc = read_profile_options(program, "scenerist");
    ASSERT_TRUE(scc) << scc.error();
    ASSERT_EQ(scc->size(), 1u);
    EXPECT_EQ((*scc)[0].selected, json("ch01"));
    // The profile key is passed as an argument of its own after "--list".
    EXPECT_EQ(test::converter_calls(dir).front(), (std::vector<std::string>{"--list", "scenerist"}));

    // Standard output now breaks off inside the array, while the error stream has two blank lines
    // ahead of its message.
    test::rescript_converter(
        dir, {test::print("{\"encode\": [\n"), test::complain("\n  \n  licence expired  \nmore\n")});
    const auto broken = read_profile_options(program, "broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("options: ")) << broken.error();
    // The detail added to the parse error is the first line of the error stream that is not blank,
    // trimmed; "more" is left out.
    EXPECT_TRUE(broken.error().ends_with(": licence expired")) << broken.error();
    // Without a line on the error stream, standard output gives the detail.
    test::rescript_converter(dir, {test::print("no such profile\n")});
    EXPECT_EQ(read_profile_options(program, "other").error(),
              "no options in quilltool's answer: no such profile");

    // A program that cannot be started is reported under "quilltool: ", which sets it apart from
    // an answer that could not be read.
    const auto missing = read_profile_options(dir / "absent", "scenerist");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("quilltool: ")) << missing.error();
}

/// Polls the cache until the key's entry is no longer `Reading`.
OptionsState settled(const std::shared_ptr<OptionsCache>& cache, const std::string& key)
{
    // 2000 rounds of 5 ms give a job at least ten seconds to finish. A key that is not in the
    // cache yet is waited for just like one still being read.
    for (int i = 0; i < 2000; ++i) {
        auto state = cache->find(key);
        if (state && !std::holds_alternative<OptionsState::Reading>(state->value))
            return *state;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fatal assertion cannot be used in a function that returns a value, so the timeout is
    // recorded and the caller goes on with a default state.
    ADD_FAILURE() << "the options of " << key << " were never read";
    return {};
}

TEST(ExportOptions, CacheStartsOneJobPerKey)
{
    const fs::path dir = orv::test::temp_dir();
    // Slow enough that the second lookup comes while the first job runs.
    const fs::path program = test::write_converter(
        dir, {test::sleep_ms(300),
              test::print(R"({"encode": [{"name": "Size", "type": "number-input", "selected": 30}]})"
                          "\n")});
    auto cache = std::make_shared<OptionsCache>();

    // Without the program nothing is cached: the next lookup tries again.
    const OptionsState absent = spawn_options_reader(cache, "subRip", std::nullopt);
    // The failure comes back in the return value only, so a program found later still gets its
    // chance with the same key.
    ASSERT_TRUE(std::holds_alternative<OptionsState::Failed>(absent.value));
    EXPECT_EQ(std::get<OptionsState::Failed>(absent.value).message, "quilltool not found");
    EXPECT_FALSE(cache->find("subRip"));

    // Both lookups fall within the program's 300 ms sleep, so each sees the running job. The call
    // count further down shows that the second one started no job of its own.
    for (int frame = 0; frame < 2; ++frame) {
        const OptionsState state = spawn_options_reader(cache, "subRip", program);
        EXPECT_TRUE(std::holds_alternative<OptionsState::Reading>(state.value)) << frame;
    }
    const OptionsState ready = settled(cache, "subRip");
    ASSERT_TRUE(std::holds_alternative<OptionsState::Ready>(ready.value));
    const OptionList list = std::get<OptionsState::Ready>(ready.value).options;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "Size");
    EXPECT_EQ(test::converter_calls(dir).size(), 1u);

    // A hit shares the one list; a failed key stays failed, unasked again.
    const OptionsState again = spawn_options_reader(cache, "subRip", program);
    // The pointers are compared, not the contents: a cache hit must hand out the same list rather
    // than a copy.
    EXPECT_EQ(std::get<OptionsState::Ready>(again.value).options.get(), list.get());
    const fs::path gone = dir / "gone";
    // Here a path is given but nothing can be started from it. Unlike the lookup without a
    // program, this does start a job, and its failure is stored under the key.
    spawn_options_reader(cache, "webVtt", gone);
    const OptionsState failed = settled(cache, "webVtt");
    ASSERT_TRUE(std::holds_alternative<OptionsState::Failed>(failed.value));
    EXPECT_TRUE(std::get<OptionsState::Failed>(failed.value).message.starts_with("quilltool: "));
    // Even with a working program the stored failure is returned.
    EXPECT_TRUE(
        std::holds_alternative<OptionsState::Failed>(spawn_options_reader(cache, "webVtt", program).value));
    // The count is still the one call made for "subRip", so neither the hit nor the failed key
    // reached the program.
    EXPECT_EQ(test::converter_calls(dir).size(), 1u);
}

} // namespace
} // namespace orv::captions::exporting
