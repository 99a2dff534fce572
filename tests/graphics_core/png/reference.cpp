/*
 * Turns the comparison of a frame with a stored PNG into a GoogleTest result. The frame goes
 * through from_buf and the reference through load, so both arrive in one layout; difference then
 * describes how they disagree, and an empty description means success. Otherwise the frame is
 * saved twice, and the failure message joins the description with the outcome of that saving.
 */
#include "reference.h"

#include <sstream>

namespace graphics_png {

namespace {

/* Empty when the two pictures are the same, else what differs. */
std::string difference(const Image& expected, const Image& actual) {
    std::ostringstream out;
    // This has to come first: the loop below indexes both pictures with the size of actual, and
    // would read past the end of a smaller reference.
    if(expected.width != actual.width || expected.height != actual.height || expected.channels != actual.channels) {
        out << "the reference is " << expected.width << "x" << expected.height << " with " << expected.channels
            << " channels, the frame " << actual.width << "x" << actual.height << " with " << actual.channels;
        return out.str();
    }
    uint64_t differing = 0;
    uint32_t first_x = 0, first_y = 0;
    const uint32_t ch = actual.channels;
    for(uint32_t y = 0; y < actual.height; y++) {
        for(uint32_t x = 0; x < actual.width; x++) {
            const size_t at = (static_cast<size_t>(y) * actual.width + x) * ch;
            bool same = true;
            for(uint32_t c = 0; c < ch; c++) same = same && expected.pixels[at + c] == actual.pixels[at + c];
            // A pixel counts once however many of its channels differ. Rows are scanned from the
            // top, so the first one is the leftmost in the highest differing row.
            if(same) continue;
            if(differing == 0) {
                first_x = x;
                first_y = y;
            }
            differing++;
        }
    }
    if(differing == 0) return {};
    out << differing << " pixels differ, the first at (" << first_x << ", " << first_y << ")";
    return out.str();
}

} // namespace

::testing::AssertionResult matches_reference(const lv_draw_buf_t* frame, const std::string& reference_dir,
                                             const std::string& output_dir, const std::string& name) {
    // from_buf reads the header straight away, so a null frame has to be turned away here.
    if(frame == nullptr) return ::testing::AssertionFailure() << name << ": no frame to compare";
    const std::string reference = reference_dir + "/" + name + ".png";
    const Image actual = from_buf(frame);
    Image expected;
    std::string what = load(reference, &expected) ? difference(expected, actual) : "there is no reference " + reference;
    if(what.empty()) return ::testing::AssertionSuccess();

    const std::string written = output_dir + "/" + name + "_actual.png";
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << name << ": " << what << ". ";
    // The enlarged copy is tried only after the plain one was written; either failing gives the
    // message about the directory.
    if(save(written, frame) && save(output_dir + "/" + name + "_actual_x4.png", frame, 4))
        failure << "This frame is in " << written << " (and _x4 enlarged); once reviewed, copy it over " << reference;
    else
        failure << "The frame could not be written into " << output_dir;
    return failure;
}

} // namespace graphics_png
