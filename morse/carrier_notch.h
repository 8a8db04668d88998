#pragma once
// Steady carriers beside a keyed tone, taken out of its lane's ticks. The lane's
// channel filter lets a carrier 50 to 150 Hz away through at -1 to -15 dB: one
// 10 dB above the beacon then fills every key-up slot, and the speed, the grid
// and the slot levels are measured on it instead of the keying. A carrier is a
// line of the ticks' spectrum far above the rest of it and steady over a block
// of ticks; it is subtracted as a phasor of that frequency, which is a notch a
// fraction of a hertz wide that follows the carrier from block to block and
// leaves the keying's spectrum as it was.

#include "morse/mixer.h"

#include <span>
#include <vector>

namespace tolvrin::morse {

// The ticks of one lane with every steady carrier CarrierNotchNearestHz or more
// from the lane's tone taken out, in the blocks of ticks where the tracker held
// a steady carrier near (CarrierNear); mains hum's harmonics are carriers too.
[[nodiscard]] std::vector<Tick> RemoveSteadyCarriers(std::span<const Tick> ticks);

// Within this of the lane's tone lies the keying's own spectrum (a dot at
// 40 WPM has its first nulls 33 Hz either side): nothing there is notched.
inline constexpr double CarrierNotchNearestHz = 40;

}  // namespace tolvrin::morse
