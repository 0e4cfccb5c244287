// What a rate converter did to a pure tone, for the resampler's tests and its
// benchmark: the tone's frequency and the strongest other component (an
// alias, an image, distortion) against it, from a windowed spectrum.
#ifndef TEST_SUPPORT_TONE_H
#define TEST_SUPPORT_TONE_H

#include <stdint.h>
#include <vector>

struct tone_figures {
    double hz;           // the tone's frequency, between spectrum lines
    double spur_db;      // strongest other component against the tone (negative: below)
    double spur_hz;
    double level_db;     // the tone against its level at the input
};

// Interleaved stereo frames of a sine tone at amplitude (of full scale 32767).
std::vector<int16_t> tone_make(double hz, long rate, double seconds, double amplitude = 0.5);
// Analyses the left channel of frames at rate, expecting about hz at amplitude;
// the frames' first and last tenth are left out, so that the tone's abrupt
// start and end do not count as the converter's.
tone_figures tone_measure(const std::vector<int16_t> &frames, long rate, double hz, double amplitude = 0.5);

// The frequency of the one tone in the left channel of frames at rate, from
// its crossings of zero; 0 for near-silence.
double tone_crossing_hz(const std::vector<int16_t> &frames, long rate);

// Where frames of a song of stepped tones (ts_make_steps) begin in it, in
// ms: the moment the segment of their first second gives way to the next,
// found window by window; -1 when no change is heard.
#define TONE_STEP_WINDOW_MS 50
int tone_steps_start_ms(const std::vector<int16_t> &frames, long rate);

#endif
