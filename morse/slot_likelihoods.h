#pragma once
// From ticks and a slot grid to how likely each slot is key-down: the tone's
// residual frequency taken out, each slot summed coherently, the noise measured
// from tick-to-tick differences, and the key-down level followed through fades.

#include "morse/mixer.h"

#include <complex>
#include <vector>

namespace tolvrin::morse {

// The ticks with the tracker's residual error of a few hertz taken out, so that
// a whole dot can be summed coherently.
[[nodiscard]] std::vector<Tick> RemoveResidualFrequency(std::vector<Tick> ticks);

// The magnitude of each slot's coherent sum: the filter matched to the keying
// speed. sums are the prefix sums of ticks, bounds the slot boundaries in ticks.
[[nodiscard]] std::vector<double> SlotAmplitudes(const std::vector<std::complex<double>>& sums,
                                                 const std::vector<double>& bounds);

// Noise energy per slot of `period` ticks, for each block of slots the levels are fitted on.
[[nodiscard]] std::vector<double> SlotNoise(const std::vector<Tick>& ticks, const std::vector<double>& bounds,
                                            double period, int perDot);

// Log-likelihood ratio of key-down against key-up for every slot, from its
// amplitude and the noise of its block; empty when no block shows keying.
[[nodiscard]] std::vector<double> SlotLlrs(const std::vector<double>& amplitude, const std::vector<double>& noise,
                                           int perDot);

}  // namespace tolvrin::morse
