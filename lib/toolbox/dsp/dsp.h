/* Signal helpers of the sensor readers. */
#pragma once

/* One step of a first-order low-pass: alpha x prev_output + (1 - alpha) x input. alpha in [0, 1];
 * larger is smoother. */
float dsp_low_pass(float input, float prev_output, float alpha);
