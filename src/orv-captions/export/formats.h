#pragma once
/// The targets of a caption export: the constant table of the conversion
/// program's output profiles, grouped by file extension; the options of a
/// profile as the program lists them; the background job that asks the
/// program for them; and the parsing and display of option values.
///
/// The table and the value functions are pure. The options cache is shared
/// between the user interface and the reader jobs (thread
/// "orv-export-options", one per key) behind one mutex that is held only for
/// a lookup, an insert or a replacement, never while the program runs.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lum-base/result.h"
#include "orv-captions/export/request.h"

namespace orv::captions::exporting {

/// One row of the export format table. A key may occur under several
/// extensions, so a row is identified by (ext, key).
struct ExportFormat {
    std::string_view ext;  ///< Without the dot, lower case; names the output file.
    std::string_view name; ///< Shown in the Profile list.
    std::string_view key;  ///< The conversion program's format key.
};

/// Every row, sorted by extension; rows of one extension in Profile-list order.
std::span<const ExportFormat> export_formats();
/// The distinct extensions in ascending byte order.
std::vector<std::string> target_extensions();
/// The row with exactly this extension and key.
std::optional<ExportFormat> find_format(std::string_view ext, std::string_view key);

enum class ExportOptionKind : uint8_t {
    List,        ///< "list": one of `values`
    TextInput,   ///< "text-input": free text
    NumberInput, ///< "number-input": a number
};

/// One option of a profile, as the conversion program lists it.
struct ExportOption {
    std::string name; ///< As the program spells it ("Channel").
    ExportOptionKind kind = ExportOptionKind::TextInput;
    std::vector<OptionValue> values; ///< At least one for `List`.
    OptionValue selected;            ///< The program's default.
};

using OptionList = std::shared_ptr<const std::vector<ExportOption>>;

/// What is known of one profile's options.
struct OptionsState {
    struct Reading {};
    /// In the program's order, shared read-only; empty: no options.
    struct Ready {
        OptionList options;
    };
    struct Failed {
        std::string message;
    };
    std::variant<Reading, Ready, Failed> value;
};

/// Format key -> state; entries are never removed, so a key whose reading
/// failed is not asked again while the cache lives.
class OptionsCache {
public:
    /// A copy of the key's entry.
    std::optional<OptionsState> find(std::string_view key) const;
    /// Under one lock: a copy of the key's entry; or, when it has none,
    /// nothing, with `Reading` stored for it, so that exactly one caller
    /// starts the key's job.
    std::optional<OptionsState> find_or_reserve(std::string_view key);
    /// Replaces the key's entry (a job, with its result).
    void store(std::string_view key, OptionsState state);

private:
    mutable std::mutex mutex_;
    std::map<std::string, OptionsState, std::less<>> entries_;
};

/// The key's entry; when the key is new, starts its reader job and returns
/// `Reading`. Without the conversion program: `Failed` "quilltool not found",
/// not cached, so that the next call looks again. Called every frame.
OptionsState spawn_options_reader(const std::shared_ptr<OptionsCache>& cache, const std::string& key);
/// The same with the program already located (or known to be absent).
OptionsState spawn_options_reader(const std::shared_ptr<OptionsCache>& cache, const std::string& key,
                                  const std::optional<std::filesystem::path>& program);

/// Runs `program --list KEY` and parses its answer; blocking.
lum::Result<std::vector<ExportOption>, std::string> read_profile_options(const std::filesystem::path& program,
                                                                         const std::string& key);
/// The options in the program's answer: the first JSON object in the text
/// (anything before or after it ignored), its "encode" array; an answer
/// without that array lists no options.
lum::Result<std::vector<ExportOption>, std::string> parse_options_answer(std::string_view text);
/// One element of "encode"; nothing when it breaks a rule.
std::optional<ExportOption> parse_option(const nlohmann::json& element);

/// What the user typed or picked, as the option's value; nothing when the
/// text is not acceptable.
std::optional<OptionValue> parse_option_value(const ExportOption& option, std::string_view text);
/// A text value without quotes; any other value as compact JSON.
std::string option_value_text(const OptionValue& value);

} // namespace orv::captions::exporting
