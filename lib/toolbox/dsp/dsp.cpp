/*
 * Keeps no state: pass each result back as prev_output. With alpha 0.9, input 10 and previous
 * output 0 give 1.
 */
#include "toolbox/dsp/dsp.h"

float dsp_low_pass(float input, float prev_output, float alpha) {
    return alpha * prev_output + (1.0f - alpha) * input;
}
