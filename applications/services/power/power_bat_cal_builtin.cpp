/* The coarse calibration the firmware carries: a cell of the board's type, measured at 21 currents
 * 300 mA apart, 5 % steps of charge. */
#include <array>
#include <cstdint>

#include "power_bat_cal.h"

namespace {

constexpr uint16_t kPercentPoints = 21;
// An odd count puts the zero-current row in the middle, at index 10, where the lookup's bands / 2
// expects it. The rows are 2 * 3000 / 20 = 300 mA apart.
constexpr uint16_t kCurrentPoints = 21;
constexpr uint16_t kCurrentRange = 3000;
constexpr uint16_t kTolerance = 10;
// Four whole points of two bytes and 17 steps of one byte make 25. The decoder computes the same
// stride from percent_points.
constexpr size_t kRowSize = kPercentPoints + 4;

using Curve = std::array<uint16_t, kPercentPoints>;

/* mV at 0 %, 5 %, ... 100 % of charge, one row per band of battery current. */
constexpr std::array<Curve, kCurrentPoints> kCurvesMv = {{
    /* -3000 mA */
    {{2643, 2888, 2983, 3064, 3132, 3192, 3239, 3289, 3337, 3387, 3437,
        3488, 3536, 3578, 3622, 3676, 3726, 3765, 3787, 3807, 3893}},
    /* -2700 mA */
    {{2681, 2924, 3019, 3098, 3167, 3226, 3273, 3322, 3370, 3419, 3469,
        3519, 3566, 3609, 3652, 3706, 3756, 3795, 3816, 3836, 3921}},
    /* -2400 mA */
    {{2720, 2961, 3054, 3133, 3201, 3260, 3306, 3355, 3402, 3452, 3501,
        3550, 3597, 3639, 3682, 3736, 3785, 3824, 3845, 3864, 3949}},
    /* -2100 mA */
    {{2758, 2997, 3090, 3168, 3235, 3294, 3339, 3388, 3435, 3484, 3533,
        3582, 3628, 3670, 3712, 3765, 3814, 3853, 3874, 3893, 3977}},
    /* -1800 mA */
    {{2796, 3033, 3125, 3203, 3269, 3327, 3373, 3421, 3468, 3516, 3564,
        3613, 3659, 3700, 3743, 3795, 3844, 3882, 3903, 3922, 4005}},
    /* -1500 mA */
    {{2834, 3070, 3161, 3238, 3304, 3361, 3406, 3454, 3500, 3548, 3596,
        3644, 3690, 3731, 3773, 3825, 3873, 3911, 3932, 3950, 4033}},
    /* -1200 mA */
    {{2873, 3106, 3196, 3273, 3338, 3395, 3439, 3487, 3533, 3580, 3628,
        3676, 3721, 3762, 3803, 3855, 3903, 3940, 3961, 3979, 4061}},
    /* -900 mA */
    {{2911, 3142, 3232, 3307, 3372, 3429, 3473, 3520, 3565, 3612, 3660,
        3707, 3752, 3792, 3833, 3885, 3932, 3969, 3989, 4008, 4089}},
    /* -600 mA */
    {{2949, 3178, 3267, 3342, 3406, 3462, 3506, 3553, 3598, 3645, 3691,
        3738, 3783, 3823, 3864, 3914, 3961, 3998, 4018, 4037, 4117}},
    /* -300 mA */
    {{2988, 3215, 3303, 3377, 3441, 3496, 3540, 3586, 3630, 3677, 3723,
        3770, 3814, 3853, 3894, 3944, 3991, 4027, 4047, 4065, 4145}},
    /* 0 mA */
    {{3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
        3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173}},
    /* +300 mA */
    {{3067, 3285, 3369, 3440, 3501, 3555, 3596, 3641, 3683, 3728, 3772,
        3817, 3859, 3897, 3936, 3984, 4029, 4064, 4083, 4101, 4177}},
    /* +600 mA */
    {{3107, 3318, 3399, 3469, 3528, 3579, 3619, 3662, 3704, 3747, 3790,
        3833, 3874, 3910, 3948, 3995, 4038, 4071, 4090, 4107, 4181}},
    /* +900 mA */
    {{3148, 3352, 3430, 3497, 3554, 3604, 3643, 3684, 3724, 3766, 3807,
        3849, 3888, 3924, 3960, 4005, 4047, 4079, 4097, 4114, 4185}},
    /* +1200 mA */
    {{3189, 3385, 3461, 3525, 3580, 3628, 3666, 3706, 3744, 3784, 3824,
        3865, 3903, 3937, 3972, 4015, 4056, 4087, 4104, 4120, 4189}},
    /* +1500 mA */
    {{3230, 3419, 3492, 3554, 3607, 3653, 3689, 3728, 3765, 3803, 3842,
        3881, 3917, 3950, 3984, 4026, 4064, 4095, 4112, 4127, 4193}},
    /* +1800 mA */
    {{3270, 3452, 3522, 3582, 3633, 3677, 3712, 3749, 3785, 3822, 3859,
        3896, 3932, 3963, 3996, 4036, 4073, 4102, 4119, 4133, 4197}},
    /* +2100 mA */
    {{3311, 3486, 3553, 3610, 3659, 3702, 3735, 3771, 3805, 3841, 3877,
        3912, 3946, 3977, 4008, 4047, 4082, 4110, 4126, 4140, 4201}},
    /* +2400 mA */
    {{3352, 3519, 3584, 3639, 3686, 3727, 3759, 3793, 3826, 3860, 3894,
        3928, 3961, 3990, 4020, 4057, 4091, 4118, 4133, 4146, 4205}},
    /* +2700 mA */
    {{3392, 3553, 3614, 3667, 3712, 3751, 3782, 3815, 3846, 3879, 3911,
        3944, 3975, 4003, 4032, 4067, 4100, 4126, 4140, 4153, 4209}},
    /* +3000 mA */
    {{3433, 3586, 3645, 3695, 3738, 3776, 3805, 3836, 3866, 3897, 3929,
        3960, 3990, 4016, 4044, 4078, 4109, 4133, 4147, 4159, 4213}},
}};

// Tests just the steps that pack() stores in one byte, those leading to points 2 to 18. The jump
// from point 0 to point 1 is left out because both are stored whole; at -3000 mA it is 245 mV and
// would not fit.
constexpr bool steps_fit_one_byte() {
    for(const Curve& curve : kCurvesMv) {
        for(size_t point = 2; point < kPercentPoints - 2; point++) {
            int step = int(curve[point]) - int(curve[point - 1]);
            if(step < -128 || step > 127) return false;
        }
    }
    return true;
}
// Without this check an edited curve could wrap unnoticed in pack(): a step of 130 would read back
// as -126 and shift the points after it, up to the last two, which are stored whole.
static_assert(steps_fit_one_byte(), "every packed step of a curve fits one signed byte");

/* The rows in the file's packed form: the two first and two last points whole, the others as
 * one-byte steps. */
constexpr std::array<uint8_t, kCurrentPoints * kRowSize> pack() {
    std::array<uint8_t, kCurrentPoints * kRowSize> bytes{};
    for(size_t band = 0; band < kCurrentPoints; band++) {
        const Curve& curve = kCurvesMv[band];
        // Rows follow each other without gaps, so the 0 mA row, band 10, starts at byte 250.
        uint8_t* row = bytes.data() + band * kRowSize;
        // Writes the low byte first, as read_u16 in the decoder expects: 3026 becomes D2 0B.
        auto put16 = [](uint8_t* at, uint16_t value) {
            at[0] = uint8_t(value);
            at[1] = uint8_t(value >> 8);
        };
        put16(row, curve[0]);
        put16(row + 2, curve[1]);
        for(size_t point = 2; point < kPercentPoints - 2; point++) {
            // Point 2 goes to byte 4 and point 18 to byte 20, directly before the last two points.
            // A negative step is kept as its two's complement byte, which the decoder turns back
            // with int8_t. At -3000 mA the first step is 2983 - 2888 = 95, stored as 5F.
            row[4 + point - 2] = uint8_t(int8_t(int(curve[point]) - int(curve[point - 1])));
        }
        // Bytes 21 to 24 of the row. Storing these points whole means the top of the curve does
        // not depend on the sum of the steps.
        put16(row + kRowSize - 4, curve[kPercentPoints - 2]);
        put16(row + kRowSize - 2, curve[kPercentPoints - 1]);
    }
    return bytes;
}

// Packed during compilation, so nothing has to run before first use, and the result has the same
// form as the curves of a loaded file; the lookup needs no special case.
constexpr std::array<uint8_t, kCurrentPoints * kRowSize> kCurves = pack();
// 21 rows of 25 bytes, the size power_bat_cal_curves_size gives for these counts. A change of
// either count has to be carried into this number.
static_assert(kCurves.size() == 525);

// The last field, is_in_flash, must stay true: power_free_bat_calibration then returns early when
// a loaded file replaces this one, instead of passing a static object to free().
constexpr PowerBatCalibration kCrude = {
    kCurves.data(), kPercentPoints, kCurrentPoints, kCurrentRange, kTolerance, true,
};

} // namespace

const PowerBatCalibration* power_get_crude_calibration(void) {
    // The object has static storage, so the pointer stays valid for the whole run and is the same
    // on each call. It needs neither the heap nor the storage service, which lets power_alloc use
    // it at once.
    return &kCrude;
}
