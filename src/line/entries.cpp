// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/entries.hpp"

#include "crate/texts.hpp"
#include "crate/values.hpp"

namespace zmk7 {

namespace {

// The boxes the operator types voltages into, named as the operator knows them.
Message EntryName(Entry entry, int channel) {
    std::vector<Message> of_channel{Value(std::to_string(channel + 1))};
    switch (entry) {
    case Entry::txtVset: return Text(texts::kVsetName, std::move(of_channel));
    case Entry::LowSense: return Text(texts::kLowSenseName, std::move(of_channel));
    case Entry::HighSense: return Text(texts::kHighSenseName, std::move(of_channel));
    case Entry::Low200: return Text(texts::kLow200Name);
    case Entry::High200: return Text(texts::kHigh200Name);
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

Message Entries::Refusal() const {
    if (refused_.empty()) return {};
    Message names = refused_.front();
    for (std::size_t i = 1; i < refused_.size(); ++i)
        names = Text(i + 1 == refused_.size() ? texts::kNamesJoinLast : texts::kNamesJoin, {names, refused_[i]});
    return Text(texts::kInvalidValue, {names});
}

}  // namespace zmk7
