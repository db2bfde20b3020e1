// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What sounds the audible alarm: one short tone a call, returning at once.

namespace zmk7 {

class TonePlayer {
public:
    virtual ~TonePlayer() = default;
    virtual void Play() = 0;
};

}  // namespace zmk7
