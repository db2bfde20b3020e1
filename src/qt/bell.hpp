// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audible alarm's tone: the display's bell, which every X server rings without a sound library.

#include "interfaces/tone_player.hpp"

namespace zmk7 {

class Bell final : public TonePlayer {
public:
    void Play() override;
};

}  // namespace zmk7
