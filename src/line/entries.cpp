// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/entries.hpp"

#include "crate/texts.hpp"
#include "crate/values.hpp"

namespace zmk7 {

namespace {

// The boxes the operator types voltages into, named as the operator knows them.
std::string EntryName(Entry entry, int channel) {
    const std::string of_channel = std::string(texts::kOfChannel) + std::to_string(channel + 1);
    switch (entry) {
    case Entry::txtVset: return std::string(texts::kVsetName) + of_channel;
    case Entry::LowSense: return std::string(texts::kLowSenseName) + of_channel;
    case Entry::HighSense: return std::string(texts::kHighSenseName) + of_channel;
    case Entry::Low200: return std::string(texts::kLow200Name);
    case Entry::High200: return std::string(texts::kHigh200Name);
    }
    return {};
}

}  // namespace

int Entries::Tenths(Entry entry, int channel) {
    const std::string text = read_(entry, channel);
    if (auto value = ParseEntry(text)) return TenthsOf(*value);
    refused_.push_back(EntryName(entry, channel));
    refused_texts_.push_back(text);
    return 0;
}

std::string Entries::RefusedTexts() const {
    std::string joined;
    for (const std::string& text : refused_texts_) {
        if (!joined.empty()) joined += ", ";
        joined += "\"" + text + "\"";
    }
    return joined;
}

std::string Entries::Refusal() const {
    if (refused_.empty()) return {};
    std::string text(texts::kInvalidValueStart);
    for (std::size_t i = 0; i < refused_.size(); ++i) {
        if (i > 0) text += i + 1 == refused_.size() ? texts::kNamesJoinLast : texts::kNamesJoin;
        text += refused_[i];
    }
    text += texts::kInvalidValueEnd;
    return text;
}

}  // namespace zmk7
