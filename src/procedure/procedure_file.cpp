// SPDX-License-Identifier: GPL-3.0-or-later
// The procedure file: YAML read into a Procedure, every value checked where it stands, the first fault
// reported with its line and column.

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crate/values.hpp"
#include "procedure/procedure.hpp"
#include "ramp/channel_policy.hpp"

namespace zmk7::procedure {

namespace {

// Beyond these a file is taken for a mistake or an attack, not a procedure.
constexpr std::size_t kLongestFile = 4 * 1024 * 1024;
constexpr std::size_t kMostSteps = 10000;
constexpr std::size_t kLongestText = 1000;
constexpr std::chrono::milliseconds kLongestDuration = std::chrono::hours(24);
// The crate's set-point field: four digits of tenths.
constexpr int kHighestTenths = 9999;
constexpr int kChannels = 3;

struct Failure {
    ParseError error;
};

ParseError ErrorAt(const YAML::Mark& mark, std::string message) {
    // A node that is not in the file (a missing key's) has no mark; the caller names its parent then.
    const int line = mark.line < 0 ? 1 : mark.line + 1;
    const int column = mark.column < 0 ? 1 : mark.column + 1;
    return ParseError{line, column, std::move(message)};
}

[[noreturn]] void Fail(const YAML::Mark& mark, std::string message) {
    throw Failure{ErrorAt(mark, std::move(message))};
}

std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 40;
    if (text.size() > kShown) return "'" + std::string(text.substr(0, kShown)) + "...'";
    return "'" + std::string(text) + "'";
}

// What the file holds at a node, for "not ..." in a message.
std::string Described(const YAML::Node& node) {
    switch (node.Type()) {
    case YAML::NodeType::Scalar: return Quoted(node.Scalar());
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a map";
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: break;
    }
    return "nothing";
}

// One key of a map with its value; yaml-cpp marks an empty value at the token after it, so faults of an
// empty value point at the key.
struct Entry {
    std::string key;
    YAML::Mark key_mark;
    YAML::Node value;

    YAML::Mark Mark() const {
        const YAML::Mark mark = value.Mark();
        return value.IsNull() || mark.line < 0 ? key_mark : mark;
    }
};

// A map's keys in file order, each a plain word given once.
std::vector<Entry> Entries(const YAML::Node& map) {
    std::vector<Entry> entries;
    std::set<std::string> seen;
    for (const auto& pair : map) {
        const YAML::Node key = pair.first;
        if (!key.IsScalar()) Fail(key.Mark(), "a key is a plain word, not " + Described(key));
        if (!seen.insert(key.Scalar()).second) Fail(key.Mark(), Quoted(key.Scalar()) + " is given twice");
        entries.push_back(Entry{key.Scalar(), key.Mark(), pair.second});
    }
    return entries;
}

const Entry* Find(const std::vector<Entry>& entries, std::string_view key) {
    for (const Entry& entry : entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::string WordList(const std::vector<std::string_view>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number at the start of `text`, finite; the rest of the text left in `text`.
std::optional<double> LeadingNumber(std::string_view& text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

std::optional<double> WholeNumber(std::string_view text) {
    text = Trimmed(text);
    const std::optional<double> value = LeadingNumber(text);
    if (!value || !text.empty()) return std::nullopt;
    return value;
}

std::optional<double> NumberOf(const YAML::Node& node) {
    if (!node.IsScalar()) return std::nullopt;
    return WholeNumber(node.Scalar());
}

std::optional<int> IntegerOf(const YAML::Node& node) {
    if (!node.IsScalar()) return std::nullopt;
    const std::string_view text = Trimmed(node.Scalar());
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What a unit measures; a value is stored in volts, amperes or watts.
enum class Dimension { Volts, Amperes, Watts };

struct Unit {
    std::string_view symbol;
    Dimension dimension;
    double factor;
};

constexpr std::array<Unit, 10> kUnits = {{
    {"V", Dimension::Volts, 1.0},
    {"kV", Dimension::Volts, 1e3},
    {"mV", Dimension::Volts, 1e-3},
    {"A", Dimension::Amperes, 1.0},
    {"mA", Dimension::Amperes, 1e-3},
    {"uA", Dimension::Amperes, 1e-6},
    {"\xC2\xB5"
     "A",
     Dimension::Amperes, 1e-6},
    {"W", Dimension::Watts, 1.0},
    {"kW", Dimension::Watts, 1e3},
    {"mW", Dimension::Watts, 1e-3},
}};

const char* UnitsOf(Dimension dimension) {
    switch (dimension) {
    case Dimension::Volts: return "V, kV or mV";
    case Dimension::Amperes: return "A, mA or uA";
    case Dimension::Watts: return "W, kW or mW";
    }
    return "";
}

Dimension DimensionOf(Quantity quantity) {
    switch (quantity) {
    case Quantity::Voltage:
    case Quantity::Sensed: return Dimension::Volts;
    case Quantity::Current: return Dimension::Amperes;
    case Quantity::Power: return Dimension::Watts;
    }
    return Dimension::Volts;
}

// "300", "300 V", "0.5mA": a number with a unit of `dimension` or none, in the base unit.
std::optional<double> MeasureOf(std::string_view text, Dimension dimension) {
    text = Trimmed(text);
    const std::optional<double> number = LeadingNumber(text);
    if (!number) return std::nullopt;
    text = Trimmed(text);
    if (text.empty()) return number;
    for (const Unit& unit : kUnits)
        if (unit.symbol == text && unit.dimension == dimension) return *number * unit.factor;
    return std::nullopt;
}

struct DurationUnit {
    std::string_view symbol;
    double milliseconds;
};

constexpr std::array<DurationUnit, 11> kDurationUnits = {{
    {"ms", 1.0},
    {"s", 1e3},
    {"sec", 1e3},
    {"second", 1e3},
    {"seconds", 1e3},
    {"min", 60e3},
    {"minute", 60e3},
    {"minutes", 60e3},
    {"h", 3600e3},
    {"hour", 3600e3},
    {"hours", 3600e3},
}};

// "90", "90 s", "2 min", "1 h", "1.5 hours": the number of milliseconds, a bare number being seconds.
std::optional<double> MillisecondsOf(std::string_view text) {
    text = Trimmed(text);
    const std::optional<double> number = LeadingNumber(text);
    if (!number) return std::nullopt;
    text = Trimmed(text);
    if (text.empty()) return *number * 1e3;
    for (const DurationUnit& unit : kDurationUnits)
        if (unit.symbol == text) return *number * unit.milliseconds;
    return std::nullopt;
}

std::chrono::milliseconds DurationIn(const Entry& entry, std::optional<double> milliseconds,
                                     const std::string& wanted) {
    if (!milliseconds || *milliseconds <= 0.0)
        Fail(entry.Mark(), "'" + entry.key + "' takes " + wanted + ", not " + Described(entry.value));
    if (*milliseconds > static_cast<double>(kLongestDuration.count()))
        Fail(entry.Mark(), "'" + entry.key + "' is " + Described(entry.value) + ", longer than 24 h");
    const auto rounded = std::chrono::milliseconds(std::llround(*milliseconds));
    if (rounded.count() <= 0)
        Fail(entry.Mark(), "'" + entry.key + "' takes " + wanted + ", not " + Described(entry.value));
    return rounded;
}

std::chrono::milliseconds DurationOf(const Entry& entry) {
    const std::string wanted = "a time above 0 (seconds, or with a unit: \"90 s\", \"2 min\", \"1 h\")";
    const std::optional<double> milliseconds =
        entry.value.IsScalar() ? MillisecondsOf(entry.value.Scalar()) : std::nullopt;
    return DurationIn(entry, milliseconds, wanted);
}

std::chrono::milliseconds DurationIn(const Entry& entry, double unit_milliseconds, const char* unit_name) {
    const std::optional<double> number = NumberOf(entry.value);
    return DurationIn(entry, number ? std::optional<double>(*number * unit_milliseconds) : std::nullopt,
                      std::string("a number of ") + unit_name + " above 0");
}

// A one-line text: blanks and line ends around it dropped, none inside.
std::string TextOf(const Entry& entry, std::string_view what) {
    const std::string wanted = "'" + std::string(what) + "' takes a line of text";
    if (!entry.value.IsScalar()) Fail(entry.Mark(), wanted + ", not " + Described(entry.value));
    std::string_view text = entry.value.Scalar();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (text.empty()) Fail(entry.Mark(), wanted + ", not an empty one");
    if (text.size() > kLongestText)
        Fail(entry.Mark(), "'" + std::string(what) + "' is " + std::to_string(text.size()) +
                               " characters long; at most " + std::to_string(kLongestText) + " are taken");
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) Fail(entry.Mark(), wanted + " without line breaks or control characters");
    }
    return std::string(text);
}

std::optional<OnFailure> OnFailureOf(std::string_view word) {
    for (OnFailure on_failure : {OnFailure::Stop, OnFailure::RampDown, OnFailure::Off, OnFailure::AllOff})
        if (word == OnFailureWord(on_failure)) return on_failure;
    return std::nullopt;
}

OnFailure OnFailureOf(const Entry& entry) {
    const std::optional<OnFailure> on_failure =
        entry.value.IsScalar() ? OnFailureOf(entry.value.Scalar()) : std::nullopt;
    if (!on_failure)
        Fail(entry.Mark(), "'on_failure' takes stop, ramp_down, off or all_off, not " + Described(entry.value));
    return *on_failure;
}

constexpr std::array<StepKind, 10> kStepKinds = {StepKind::Set,    StepKind::Ramp,      StepKind::On,   StepKind::Off,
                                                 StepKind::AllOff, StepKind::WaitUntil, StepKind::Hold, StepKind::Check,
                                                 StepKind::Log,    StepKind::Confirm};

std::optional<StepKind> StepKindOf(std::string_view word) {
    for (StepKind kind : kStepKinds)
        if (word == StepWord(kind)) return kind;
    return std::nullopt;
}

std::string StepWords() {
    std::vector<std::string_view> words;
    for (StepKind kind : kStepKinds) words.push_back(StepWord(kind));
    return WordList(words);
}

constexpr std::array<Quantity, 4> kQuantities = {Quantity::Voltage, Quantity::Sensed, Quantity::Current,
                                                 Quantity::Power};

const char* QuantityKey(Quantity quantity) {
    switch (quantity) {
    case Quantity::Voltage: return "voltage";
    case Quantity::Sensed: return "sensed";
    case Quantity::Current: return "current";
    case Quantity::Power: return "power";
    }
    return "";
}

const char* ComparisonKey(Comparison comparison) {
    switch (comparison) {
    case Comparison::Below: return "below";
    case Comparison::Above: return "above";
    case Comparison::Within: return "within";
    }
    return "";
}

// "current_below" and the like: the condition keys of a step's map.
std::optional<std::pair<Quantity, Comparison>> ConditionKeyOf(std::string_view key) {
    for (Quantity quantity : kQuantities)
        for (Comparison comparison : {Comparison::Below, Comparison::Above, Comparison::Within})
            if (key == std::string(QuantityKey(quantity)) + "_" + ComparisonKey(comparison))
                return std::pair(quantity, comparison);
    return std::nullopt;
}

bool IsConditionKey(std::string_view key) { return key == "condition" || key == "of" || ConditionKeyOf(key); }

constexpr const char* kConditionKeys =
    "current_below, current_above, voltage_below, voltage_above, sensed_below, sensed_above, power_below, "
    "power_above, voltage_within with of, or condition";

const char* MeasureWanted(Dimension dimension) {
    switch (dimension) {
    case Dimension::Volts: return "a number of volts, 0 or above";
    case Dimension::Amperes: return "a number of amperes, 0 or above";
    case Dimension::Watts: return "a number of watts, 0 or above";
    }
    return "";
}

double MeasureOf(const Entry& entry, Dimension dimension) {
    const std::optional<double> value =
        entry.value.IsScalar() ? MeasureOf(entry.value.Scalar(), dimension) : std::nullopt;
    if (!value || *value < 0.0)
        Fail(entry.Mark(), "'" + entry.key + "' takes " + MeasureWanted(dimension) + " (units " + UnitsOf(dimension) +
                               "), not " + Described(entry.value));
    return *value;
}

// The words of "current < 0.5 mA", "voltage > 100 V", "voltage within 2 V of 800".
class ConditionScanner {
public:
    explicit ConditionScanner(std::string_view text) : rest_(text) {}

    std::optional<Condition> Scan() {
        Condition condition;
        const std::optional<Quantity> quantity = ScanQuantity();
        if (!quantity) return std::nullopt;
        condition.quantity = *quantity;
        const std::optional<Comparison> comparison = ScanComparison();
        if (!comparison) return std::nullopt;
        condition.comparison = *comparison;
        const std::optional<double> value = ScanMeasure(DimensionOf(*quantity));
        if (!value) return std::nullopt;
        condition.value = *value;
        if (*comparison == Comparison::Within) {
            if (Word() != "of") return std::nullopt;
            const std::optional<double> of = ScanMeasure(DimensionOf(*quantity));
            if (!of) return std::nullopt;
            condition.of = *of;
        }
        if (!Trimmed(rest_).empty()) return std::nullopt;
        return condition;
    }

private:
    void SkipBlanks() {
        while (!rest_.empty() && Blank(rest_.front())) rest_.remove_prefix(1);
    }

    std::string_view Word() {
        SkipBlanks();
        std::size_t length = 0;
        while (length < rest_.size() && ((rest_[length] >= 'a' && rest_[length] <= 'z') || rest_[length] == '_'))
            ++length;
        const std::string_view word = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return word;
    }

    std::optional<Quantity> ScanQuantity() {
        const std::string_view word = Word();
        for (Quantity quantity : kQuantities)
            if (word == QuantityKey(quantity)) return quantity;
        return std::nullopt;
    }

    std::optional<Comparison> ScanComparison() {
        SkipBlanks();
        if (!rest_.empty() && rest_.front() == '<') {
            rest_.remove_prefix(1);
            return Comparison::Below;
        }
        if (!rest_.empty() && rest_.front() == '>') {
            rest_.remove_prefix(1);
            return Comparison::Above;
        }
        const std::string_view word = Word();
        if (word == "below") return Comparison::Below;
        if (word == "above") return Comparison::Above;
        if (word == "within") return Comparison::Within;
        return std::nullopt;
    }

    // A number and, up to the next blank but before "of", its unit.
    std::optional<double> ScanMeasure(Dimension dimension) {
        SkipBlanks();
        const std::optional<double> number = LeadingNumber(rest_);
        if (!number || *number < 0.0) return std::nullopt;
        SkipBlanks();
        std::size_t length = 0;
        while (length < rest_.size() && !Blank(rest_[length])) ++length;
        const std::string_view symbol = rest_.substr(0, length);
        if (symbol.empty() || symbol == "of") return number;
        for (const Unit& unit : kUnits) {
            if (unit.symbol == symbol && unit.dimension == dimension) {
                rest_.remove_prefix(length);
                return *number * unit.factor;
            }
        }
        return std::nullopt;
    }

    std::string_view rest_;
};

class ProcedureReader {
public:
    explicit ProcedureReader(const CrateNames& names) : crates_(names.Crates()), channels_(names.Channels()) {}

    Procedure Read(const YAML::Node& root) {
        if (!root.IsMap()) Fail(root.Mark(), "a procedure is a map with 'name' and 'steps', not " + Described(root));
        Procedure procedure;
        const std::vector<Entry> entries = Entries(root);
        for (const Entry& entry : entries) {
            if (entry.key != "name" && entry.key != "crate" && entry.key != "on_failure" && entry.key != "steps")
                Fail(entry.key_mark,
                     Quoted(entry.key) + " is not a key of a procedure; it takes name, crate, on_failure and steps");
        }
        const Entry* name = Find(entries, "name");
        if (!name) Fail(root.Mark(), "a procedure needs 'name', the name it is journaled by");
        procedure.name = TextOf(*name, "name");
        if (const Entry* crate = Find(entries, "crate")) procedure.crate = CrateOf(*crate);
        if (const Entry* on_failure = Find(entries, "on_failure")) procedure.on_failure = OnFailureOf(*on_failure);
        const Entry* steps = Find(entries, "steps");
        if (!steps) Fail(root.Mark(), "a procedure needs 'steps', a list of its steps");
        if (!steps->value.IsSequence() || steps->value.size() == 0)
            Fail(steps->Mark(), "'steps' takes a list of one step or more, not " + Described(steps->value));
        if (steps->value.size() > kMostSteps)
            Fail(steps->Mark(), "'steps' holds " + std::to_string(steps->value.size()) + " steps; at most " +
                                    std::to_string(kMostSteps) + " are taken");
        procedure.steps.reserve(steps->value.size());
        for (const YAML::Node& step : steps->value) procedure.steps.push_back(StepOf(step, procedure.crate));
        return procedure;
    }

private:
    int CrateOf(const Entry& entry) const {
        if (const std::optional<int> address = IntegerOf(entry.value)) {
            if (*address >= 0 && *address <= kMaxCrateAddress) return *address;
        } else if (entry.value.IsScalar()) {
            const std::string& name = entry.value.Scalar();
            std::optional<int> found;
            for (const auto& [named, crate_name] : crates_) {
                if (crate_name != name) continue;
                if (found)
                    Fail(entry.Mark(), "'crate' " + Quoted(name) + " names more than one crate; give its address");
                found = named;
            }
            if (found) return *found;
        }
        Fail(entry.Mark(), "'crate' takes an address 0..255 or the name of a crate, not " + Described(entry.value));
    }

    int ChannelOf(const Entry& entry, int crate) const {
        if (const std::optional<int> number = IntegerOf(entry.value)) {
            if (*number >= 1 && *number <= kChannels) return *number - 1;
        } else if (entry.value.IsScalar()) {
            const std::string& name = entry.value.Scalar();
            std::optional<int> found;
            for (const auto& [place, channel_name] : channels_) {
                if (place.first != crate || channel_name != name) continue;
                if (found)
                    Fail(entry.Mark(), "'channel' " + Quoted(name) + " names more than one channel of crate " +
                                           std::to_string(crate) + "; give its number");
                found = place.second;
            }
            if (found) return *found;
        }
        Fail(entry.Mark(), "'channel' takes 1, 2, 3 or the name of a channel of crate " + std::to_string(crate) +
                               ", not " + Described(entry.value));
    }

    Step StepOf(const YAML::Node& node, int default_crate) const {
        if (!node.IsMap()) Fail(node.Mark(), "a step is a map with one of " + StepWords() + ", not " + Described(node));
        Step step;
        step.line = node.Mark().line + 1;
        step.column = node.Mark().column + 1;
        const std::vector<Entry> entries = Entries(node);
        const Entry* kind_entry = nullptr;
        const Entry* crate_entry = nullptr;
        for (const Entry& entry : entries) {
            if (entry.key == "crate") {
                crate_entry = &entry;
            } else if (entry.key == "on_failure") {
                step.on_failure = OnFailureOf(entry);
            } else if (const std::optional<StepKind> kind = StepKindOf(entry.key)) {
                if (kind_entry)
                    Fail(entry.key_mark, "a step does one thing: " + Quoted(kind_entry->key) + " and " +
                                             Quoted(entry.key) + " are two steps");
                kind_entry = &entry;
                step.kind = *kind;
            } else {
                Fail(entry.key_mark, Quoted(entry.key) + " is not a step; a step is one of " + StepWords() +
                                         ", with crate and on_failure beside it");
            }
        }
        if (!kind_entry) Fail(node.Mark(), "a step needs one of " + StepWords());
        int crate = default_crate;
        if (crate_entry) crate = CrateOf(*crate_entry);
        ReadParameters(*kind_entry, crate_entry != nullptr, crate, step);
        return step;
    }

    void ReadParameters(const Entry& kind_entry, bool crate_given, int crate, Step& step) const {
        const std::string& word = kind_entry.key;
        const YAML::Node& value = kind_entry.value;
        if (step.kind == StepKind::AllOff) {
            if (!value.IsNull() && !(value.IsMap() && value.size() == 0))
                Fail(kind_entry.Mark(), "'all_off' takes nothing, not " + Described(value));
            return;
        }
        if ((step.kind == StepKind::Log || step.kind == StepKind::Confirm) && value.IsScalar()) {
            step.text = TextOf(kind_entry, word);
            return;
        }
        if ((step.kind == StepKind::Log || step.kind == StepKind::Confirm) && !value.IsMap())
            Fail(kind_entry.Mark(), "'" + word + "' takes a line of text or {text: ...}, not " + Described(value));
        if (!value.IsMap())
            Fail(kind_entry.Mark(), "'" + word + "' takes a map of its parameters (" + ParameterList(step.kind) +
                                        "), not " + Described(value));
        const std::vector<Entry> parameters = Entries(value);
        const std::vector<std::string_view> allowed = Parameters(step.kind);
        for (const Entry& entry : parameters) {
            const bool known = std::find(allowed.begin(), allowed.end(), entry.key) != allowed.end() ||
                               (TakesCondition(step.kind) && IsConditionKey(entry.key));
            if (!known)
                Fail(entry.key_mark,
                     Quoted(entry.key) + " is not a parameter of '" + word + "'; it takes " + ParameterList(step.kind));
        }
        if (const Entry* inner_crate = Find(parameters, "crate")) {
            if (crate_given) Fail(inner_crate->key_mark, "'crate' is given twice for this step");
            crate = CrateOf(*inner_crate);
        }
        const YAML::Mark mark = kind_entry.Mark();
        auto required = [&](std::string_view key, const char* what) -> const Entry& {
            const Entry* entry = Find(parameters, key);
            if (!entry) Fail(mark, "'" + word + "' needs '" + std::string(key) + "', " + what);
            return *entry;
        };

        switch (step.kind) {
        case StepKind::Set:
        case StepKind::Ramp:
            step.target = Target{crate, ChannelOf(required("channel", "the channel 1..3 or its name"), crate)};
            step.tenths = SetPointOf(required("to", "the voltage to set, 0..999.9 V"));
            if (const Entry* rate = Find(parameters, "rate")) step.rate = RateOf(*rate);
            break;
        case StepKind::On:
        case StepKind::Off:
            step.target = Target{crate, ChannelOf(required("channel", "the channel 1..3 or its name"), crate)};
            break;
        case StepKind::WaitUntil:
            step.target =
                Target{crate, ChannelOf(required("channel", "the channel whose reading is waited for"), crate)};
            step.condition = ConditionOf(parameters, mark, word, true);
            step.duration = DurationOf(required("timeout", "how long to wait at most"));
            break;
        case StepKind::Check:
            step.target = Target{crate, ChannelOf(required("channel", "the channel whose reading is checked"), crate)};
            step.condition = ConditionOf(parameters, mark, word, true);
            break;
        case StepKind::Hold:
            step.duration = HoldDurationOf(parameters, mark);
            step.condition = ConditionOf(parameters, mark, word, false);
            if (step.condition) {
                step.target =
                    Target{crate, ChannelOf(required("channel", "the channel the condition is watched on"), crate)};
            } else if (const Entry* channel = Find(parameters, "channel")) {
                Fail(channel->key_mark, "'hold' watches a channel only with a condition; add one (" +
                                            std::string(kConditionKeys) + ") or drop 'channel'");
            }
            break;
        case StepKind::Log:
        case StepKind::Confirm: step.text = TextOf(required("text", "the text"), "text"); break;
        case StepKind::AllOff: break;
        }
    }

    static bool TakesCondition(StepKind kind) {
        return kind == StepKind::WaitUntil || kind == StepKind::Check || kind == StepKind::Hold;
    }

    static std::vector<std::string_view> Parameters(StepKind kind) {
        switch (kind) {
        case StepKind::Set: return {"channel", "to", "crate"};
        case StepKind::Ramp: return {"channel", "to", "rate", "crate"};
        case StepKind::On:
        case StepKind::Off:
        case StepKind::Check: return {"channel", "crate"};
        case StepKind::WaitUntil: return {"channel", "timeout", "crate"};
        case StepKind::Hold: return {"seconds", "minutes", "hours", "for", "channel", "crate"};
        case StepKind::Log:
        case StepKind::Confirm: return {"text"};
        case StepKind::AllOff: return {};
        }
        return {};
    }

    static std::string ParameterList(StepKind kind) {
        std::string list = WordList(Parameters(kind));
        if (TakesCondition(kind)) list += "; and a condition: " + std::string(kConditionKeys);
        return list;
    }

    static int SetPointOf(const Entry& entry) {
        const std::optional<double> volts =
            entry.value.IsScalar() ? MeasureOf(entry.value.Scalar(), Dimension::Volts) : std::nullopt;
        // The crate sets in tenths of a volt: the nearest tenth is what it can do.
        const double tenths = volts ? std::round(*volts * 10.0) : -1.0;
        if (!volts || *volts < 0.0 || tenths > kHighestTenths)
            Fail(entry.Mark(), "'to' takes a voltage 0..999.9 V, not " + Described(entry.value));
        return static_cast<int>(tenths);
    }

    static double RateOf(const Entry& entry) {
        const std::optional<double> rate = NumberOf(entry.value);
        if (!rate || *rate <= 0.0)
            Fail(entry.Mark(), "'rate' takes a number of volts per second above 0, not " + Described(entry.value));
        // The line refuses a rate that moves no tenth of a volt in a step: said here, before any run.
        if (*rate < ramp::kSlowestRate - 1e-9)
            Fail(entry.Mark(), "'rate' " + Described(entry.value) + " is too slow to move; it takes at least " +
                                   PlainDecimal(std::ceil(ramp::kSlowestRate * 100.0) / 100.0) + " V/s");
        return *rate;
    }

    static std::chrono::milliseconds HoldDurationOf(const std::vector<Entry>& parameters, const YAML::Mark& mark) {
        const Entry* given = nullptr;
        for (const Entry& entry : parameters) {
            if (entry.key != "seconds" && entry.key != "minutes" && entry.key != "hours" && entry.key != "for")
                continue;
            if (given)
                Fail(entry.key_mark, "'hold' takes one of seconds, minutes, hours or for: " + Quoted(given->key) +
                                         " and " + Quoted(entry.key) + " are both given");
            given = &entry;
        }
        if (!given) Fail(mark, "'hold' needs how long: seconds, minutes, hours or for (\"10 min\")");
        if (given->key == "seconds") return DurationIn(*given, 1e3, "seconds");
        if (given->key == "minutes") return DurationIn(*given, 60e3, "minutes");
        if (given->key == "hours") return DurationIn(*given, 3600e3, "hours");
        return DurationOf(*given);
    }

    static std::optional<Condition> ConditionOf(const std::vector<Entry>& parameters, const YAML::Mark& mark,
                                                const std::string& word, bool needed) {
        const Entry* given = nullptr;
        for (const Entry& entry : parameters) {
            if (entry.key == "of" || !IsConditionKey(entry.key)) continue;
            if (given)
                Fail(entry.key_mark, "a step takes one condition: " + Quoted(given->key) + " and " + Quoted(entry.key) +
                                         " are both given");
            given = &entry;
        }
        const Entry* of = Find(parameters, "of");
        if (!given) {
            if (of) Fail(of->key_mark, "'of' goes with voltage_within, the voltage it is within of");
            if (needed) Fail(mark, "'" + word + "' needs a condition: one of " + std::string(kConditionKeys));
            return std::nullopt;
        }
        if (given->key == "condition") {
            if (of) Fail(of->key_mark, "'of' goes with voltage_within, not with 'condition'; write \"... of 800 V\"");
            const std::optional<Condition> condition =
                given->value.IsScalar() ? ConditionScanner(given->value.Scalar()).Scan() : std::nullopt;
            if (!condition)
                Fail(given->Mark(),
                     "'condition' takes a quantity (voltage, sensed, current, power), < or > or within, and a value "
                     "with its unit or none (\"current < 0.5 mA\", \"voltage within 2 V of 800\"), not " +
                         Described(given->value));
            return condition;
        }
        const auto [quantity, comparison] = *ConditionKeyOf(given->key);
        Condition condition;
        condition.quantity = quantity;
        condition.comparison = comparison;
        condition.value = MeasureOf(*given, DimensionOf(quantity));
        if (comparison == Comparison::Within) {
            if (!of)
                Fail(given->key_mark, "'" + given->key + "' needs 'of', the value it is within " +
                                          PlainDecimal(condition.value) + " of");
            condition.of = MeasureOf(*of, DimensionOf(quantity));
        } else if (of) {
            Fail(of->key_mark,
                 "'of' goes with " + std::string(QuantityKey(quantity)) + "_within, not with " + Quoted(given->key));
        }
        return condition;
    }

    std::map<int, std::string> crates_;
    std::map<std::pair<int, int>, std::string> channels_;
};

// Where each document of the text begins.
class DocumentStarts final : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark& mark) override { marks.push_back(mark); }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

    std::vector<YAML::Mark> marks;
};

// One document and no more. yaml-cpp 0.7 reads a ',' outside brackets as the start of a document that
// never moves past it, so YAML::LoadAll never returns on such a file: the reading stops at the second.
void CheckOneDocument(const std::string& text) {
    std::istringstream stream(text);
    YAML::Parser parser(stream);
    DocumentStarts starts;
    if (!parser.HandleNextDocument(starts))
        Fail(YAML::Mark::null_mark(), "the file is empty; a procedure needs 'name' and 'steps'");
    if (!parser.HandleNextDocument(starts) || starts.marks.size() < 2) return;
    const YAML::Mark second = starts.marks[1];
    const auto at = static_cast<std::size_t>(std::max(second.pos, 0));
    if (at < text.size() && text[at] == ',') Fail(second, "a ',' outside a [...] list or a {...} map");
    Fail(second, "a file holds one procedure; this is a second document");
}

}  // namespace

Parsed ParseProcedure(std::string_view text, const CrateNames& names) {
    Parsed parsed;
    if (text.size() > kLongestFile) {
        parsed.error = ParseError{1, 1,
                                  "the file is " + std::to_string(text.size()) + " bytes long; at most " +
                                      std::to_string(kLongestFile) + " are taken"};
        return parsed;
    }
    try {
        const std::string whole(text);
        CheckOneDocument(whole);
        parsed.procedure = ProcedureReader(names).Read(YAML::Load(whole));
    } catch (const YAML::DeepRecursion& error) {
        // yaml-cpp's own message for it is "bad file".
        parsed.error = ErrorAt(error.mark, "lists and maps nested too deep; a procedure nests them four deep at most");
    } catch (const YAML::ParserException& error) {
        parsed.error = ErrorAt(error.mark, error.msg);
    } catch (const YAML::Exception& error) {
        parsed.error = ErrorAt(error.mark, error.msg);
    } catch (const Failure& failure) {
        parsed.error = failure.error;
    }
    if (parsed.error) parsed.procedure.reset();
    return parsed;
}

}  // namespace zmk7::procedure
