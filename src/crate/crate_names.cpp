// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/crate_names.hpp"

namespace zmk7 {

namespace {

// The characters of a UTF-8 text, or nothing when it is not UTF-8 or holds a control character.
std::optional<std::size_t> PrintableCharacters(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and beyond U+10FFFF are no UTF-8.
        constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::nullopt;
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029) return std::nullopt;
        i += length;
    }
    return characters;
}

}  // namespace

std::optional<std::string> NameRefusal(std::string_view name) {
    const std::optional<std::size_t> characters = PrintableCharacters(name);
    if (!characters) return "a name is UTF-8 text without control characters";
    if (*characters > kLongestName) return "a name has at most " + std::to_string(kLongestName) + " characters";
    return std::nullopt;
}

std::string CrateNames::Crate(int address) const {
    const std::lock_guard lock(mutex_);
    const auto found = crates_.find(address);
    return found == crates_.end() ? std::string() : found->second;
}

std::string CrateNames::Channel(int address, int channel) const {
    const std::lock_guard lock(mutex_);
    const auto found = channels_.find({address, channel});
    return found == channels_.end() ? std::string() : found->second;
}

bool CrateNames::SetCrate(int address, std::string_view name) {
    if (NameRefusal(name)) return false;
    const std::lock_guard lock(mutex_);
    if (name.empty())
        crates_.erase(address);
    else
        crates_[address] = std::string(name);
    return true;
}

bool CrateNames::SetChannel(int address, int channel, std::string_view name) {
    if (NameRefusal(name)) return false;
    const std::lock_guard lock(mutex_);
    if (name.empty())
        channels_.erase({address, channel});
    else
        channels_[{address, channel}] = std::string(name);
    return true;
}

std::string CrateNames::Label(int address) const {
    const std::string name = Crate(address);
    std::string label = "crate " + std::to_string(address);
    if (!name.empty()) label += " (" + name + ")";
    return label;
}

std::map<int, std::string> CrateNames::Crates() const {
    const std::lock_guard lock(mutex_);
    return crates_;
}

std::map<std::pair<int, int>, std::string> CrateNames::Channels() const {
    const std::lock_guard lock(mutex_);
    return channels_;
}

}  // namespace zmk7
