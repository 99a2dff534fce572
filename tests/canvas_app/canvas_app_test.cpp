/* The canvas app on a running GUI: elements placed by their alignment point, kept per client,
 * timed out in stepped time, the mirror on the back, and no caller left waiting at its end. */
#include <gtest/gtest.h>

#include <atomic>

#include "app_host.h"
#include "canvas_app_i.h"
#include "image_writer.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"
#include "mivo_hal_rtc.h"
#include "mivo_test.h"

namespace app_host {
namespace {
// The canvas app is the one entry of the tables handed to the app host, which starts it by
// CANVAS_APP_ID.
constexpr VarloInternalApplication kMain[] = {
    {canvas_app, CANVAS_APP_NAME, CANVAS_APP_ID, 2048, VarloInternalApplicationFlagDefault},
};
const LoaderAppTables kTables = {{{}, {}, {}, kMain}};
} // namespace
const LoaderAppTables& tables(void) {
    return kTables;
}
} // namespace app_host

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr const char* kImage = "/ext/red.image";

struct OffsetCase {
    Align align;
    int32_t x, y;
    int32_t want_x, want_y;
};

// The result is the given point less 0, half or all of the element's size, depending on the
// alignment. For 72 x 16 at the centre, (40, 10) gives 40 - 36 = 4 and 10 - 8 = 2. At the bottom
// right, (60, 15) gives -12 and -1: an offset may be negative and is not clamped.
TEST(CanvasGeometry, OffsetIsTheAlignmentPointLessItsAnchor) {
    const OffsetCase cases[] = {
        {AlignTopLeft, 10, 5, 10, 5},
        {AlignTopMid, 36, 0, 0, 0},
        {AlignTopRight, 70, 2, -2, 2},
        {AlignLeftMid, 3, 8, 3, 0},
        {AlignCenter, 40, 10, 4, 2},
        {AlignRightMid, 72, 8, 0, 0},
        {AlignBottomLeft, 0, 16, 0, 0},
        {AlignBottomMid, 30, 12, -6, -4},
        {AlignBottomRight, 60, 15, -12, -1},
    };
    for(const OffsetCase& c : cases) {
        int32_t x = 0, y = 0;
        canvas_element_offset(c.align, c.x, c.y, 72, 16, &x, &y);
        EXPECT_EQ(x, c.want_x) << int(c.align);
        EXPECT_EQ(y, c.want_y) << int(c.align);
    }
}

struct TimeCase {
    const char* name;
    uint32_t timeout;
    int64_t display_until;
    bool timed;
    uint32_t seconds;
};

// A timeout is taken as it is, and a moment counts from now. A moment that is reached or past
// still makes the element timed, with 0 seconds left, while a negative one counts as no time at
// all.
TEST(CanvasTiming, EffectiveTimeFromTimeoutOrMoment) {
    const uint64_t now = 1'800'000'000;
    const TimeCase cases[] = {
        {"timeout", 30, 0, true, 30},
        {"moment ahead", 0, int64_t(now) + 90, true, 90},
        {"moment now", 0, int64_t(now), true, 0},
        {"moment past", 0, int64_t(now) - 5, true, 0},
        {"negative moment", 0, -100, false, 0},
        {"none", 0, 0, false, 0},
    };
    for(const TimeCase& c : cases) {
        CanvasElement element = {};
        element.timeout = c.timeout;
        element.display_until = c.display_until;
        // A value no case expects, so a call that returns true without writing the seconds fails
        // the comparison.
        uint32_t seconds = 12345;
        EXPECT_EQ(canvas_element_effective_time(&element, now, &seconds), c.timed) << c.name;
        // Without a time there are no seconds to expect, so the output is left unchecked.
        if(c.timed) {
            EXPECT_EQ(seconds, c.seconds) << c.name;
        }
    }
}

TEST(CanvasTiming, TimesBeyondOneIntervalRunInSeveral) {
    uint64_t later = 0;
    EXPECT_EQ(canvas_timeout_split(5000, &later), 5000u);
    EXPECT_EQ(later, 0u);
    /* 60 days does not fit 32 bits of milliseconds: the rest waits for the next round. */
    const uint64_t sixty_days = 60ull * 86400 * 1000;
    // Sixty days are 5,184,000,000 ms, more than the 4,294,967,295 that fit 32 bits. The call
    // returns the longest interval and puts the remainder in later, so the two add up to the
    // whole.
    EXPECT_EQ(canvas_timeout_split(sixty_days, &later), CANVAS_TIMEOUT_MAX_MS);
    EXPECT_EQ(later, sixty_days - CANVAS_TIMEOUT_MAX_MS);
}

TEST(CanvasElements, CloneIsDeep) {
    CanvasElementsArray* array = canvas_elements_array_alloc();
    CanvasElement* text = canvas_elements_array_push(array, CanvasElementTypeText);
    canvas_element_set_text(&text->id, "t");
    canvas_element_set_text(&text->text.text_str, "hello");
    CanvasElementsArray* copy = canvas_elements_array_clone(array);
    // Changed after the cloning: a copy that shared the string would now read "changed" or point
    // at freed memory.
    canvas_element_set_text(&text->text.text_str, "changed");
    EXPECT_STREQ(canvas_elements_array_get(copy, 0)->text.text_str, "hello");
    // Compares the pointers, not the characters: both ids read "t" but must be separate strings,
    // as each array is freed on its own below.
    EXPECT_NE(canvas_elements_array_get(copy, 0)->id, text->id);
    canvas_elements_array_free(array);
    canvas_elements_array_free(copy);
}

class CanvasAppTest : public app_host::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // looked for here before the storage and the loader are used.
        if(HasFatalFailure()) return;
        // The image file has to be there before any element names it. At 4 x 3 pixels it is small
        // enough that a test can check both corners of each placement.
        put_image(kImage, 4, 3, kRed);
        ASSERT_EQ(start_app(CANVAS_APP_ID), LoaderStatusOk);
    }

    void put_image(const std::string& path, uint32_t w, uint32_t h, uint32_t rgb) {
        imagegen::Picture picture;
        picture.w = w;
        picture.h = h;
        for(uint32_t i = 0; i < w * h; i++) {
            // The colour is 0xRRGGBB, taken apart from the top byte down, with full opacity added:
            // kRed becomes FF 00 00 FF.
            picture.rgba.insert(picture.rgba.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 0xFF});
        }
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(imagegen::encode(picture, *imagegen::find_format("RGB888"), false, &bytes, &error)) << error;
        put_host_file(path, std::string(bytes.begin(), bytes.end()));
    }

    // With only an id given, an element is the red image at the front display's top left corner,
    // with no end to its time. The tests spell out just what differs from that.
    struct Element {
        const char* id;
        CanvasElementType type = CanvasElementTypeImage;
        int16_t x = 0, y = 0;
        Align align = AlignTopLeft;
        GuiDisplayId display = GuiDisplayIdFront;
        uint32_t timeout = 0;
        int64_t display_until = 0;
    };

    /* True when every element was applied; the answer itself is kept in last_result_. */
    bool show(const char* client, size_t priority, std::initializer_list<Element> elements) {
        // Starts as Ended, so a body that never reached the request would not pass for a success.
        CanvasResult result = CanvasResultEnded;
        run([&] {
            CanvasElementsArray* array = canvas_elements_array_alloc();
            for(const Element& e : elements) {
                CanvasElement* element = canvas_elements_array_push(array, e.type);
                canvas_element_set_text(&element->id, e.id);
                element->x = e.x;
                element->y = e.y;
                element->align = e.align;
                element->display = e.display;
                element->timeout = e.timeout;
                element->display_until = e.display_until;
                if(e.type == CanvasElementTypeImage) mivo_string_set_str(element->image.file_path, kImage);
                if(e.type == CanvasElementTypeText) canvas_element_set_text(&element->text.text_str, "Hi");
            }
            auto* canvas = static_cast<CanvasApp*>(mivo_record_open(CANVAS_RECORD));
            // The array stays the caller's whatever the answer is, so it is freed below after a
            // refusal too.
            result = canvas_show_elements(canvas, client, priority, array);
            mivo_record_close(CANVAS_RECORD);
            canvas_elements_array_free(array);
        });
        // Gives the canvas and the GUI time to act before the test looks. These 40 ms count
        // towards the timeouts of the elements just shown.
        mivo_test::advance(40);
        last_result_ = result;
        return result == CanvasResultDone;
    }

    bool clear(const char* client) {
        bool result = false;
        run([&] {
            auto* canvas = static_cast<CanvasApp*>(mivo_record_open(CANVAS_RECORD));
            result = canvas_delete_elements(canvas, client);
            mivo_record_close(CANVAS_RECORD);
        });
        mivo_test::advance(40);
        return result;
    }

    /* The ids shown, in key order. */
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        // After the app's end there is no record to open, so the answer is then an empty list.
        if(!mivo_record_exists_outside()) return out;
        run([&] {
            auto* canvas = static_cast<CanvasApp*>(mivo_record_open(CANVAS_RECORD));
            for(auto& [id, widget] : *canvas->widgets) out.push_back(id);
            mivo_record_close(CANVAS_RECORD);
        });
        return out;
    }

    bool mivo_record_exists_outside() {
        bool exists = false;
        run([&] { exists = mivo_record_exists(CANVAS_RECORD); });
        return exists;
    }

    bool mirror_visible() {
        bool visible = false;
        run([&] {
            auto* canvas = static_cast<CanvasApp*>(mivo_record_open(CANVAS_RECORD));
            // The GUI's lock is held while the widget is looked at, since its visibility belongs
            // to the GUI's state.
            gui_lock(gui);
            visible = widget_is_visible(display_mirror_get_base(canvas->display_mirror));
            gui_unlock(gui);
            mivo_record_close(CANVAS_RECORD);
        });
        return visible;
    }

    uint32_t front_pixel(uint32_t x, uint32_t y) {
        // Steps time first so that a frame with the latest change is drawn before the buffer is
        // read. Every call therefore moves the clock on by 40 ms.
        mivo_test::advance(40);
        uint32_t rgb = 0;
        locked([&] {
            const uint8_t* buf = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
            // Three bytes a pixel, row by row, with blue first. On the 72 wide front display, (10,
            // 5) starts at byte (5 * 72 + 10) * 3 = 1110, and red is the third byte from there.
            size_t i = (y * GUI_FRONT_WIDTH + x) * 3u;
            rgb = uint32_t(buf[i + 2]) << 16 | uint32_t(buf[i + 1]) << 8 | buf[i];
        });
        return rgb;
    }

    CanvasResult last_result_ = CanvasResultEnded;
};

// The pixels just outside a picture are checked along with its corners, so one that is shifted or
// too large fails. For the centred one, half of the height 3 rounds down to 1, so its top row is 8
// - 1 = 7.
TEST_F(CanvasAppTest, ImagesSitWithTheirAlignmentPointOnXY) {
    ASSERT_TRUE(show("client", 42,
        {{.id = "a", .x = 10, .y = 5}, {.id = "b", .x = 72, .y = 16, .align = AlignBottomRight},
            {.id = "c", .x = 36, .y = 8, .align = AlignCenter}}));
    // The app runs at the priority that came with the request.
    EXPECT_EQ(app_priority(), 42u);
    /* a: 10..13 x 5..7 */
    EXPECT_EQ(front_pixel(10, 5), kRed);
    EXPECT_EQ(front_pixel(13, 7), kRed);
    EXPECT_EQ(front_pixel(9, 5), 0u);
    EXPECT_EQ(front_pixel(14, 5), 0u);
    /* b: its bottom right corner is the display's: 68..71 x 13..15 */
    EXPECT_EQ(front_pixel(71, 15), kRed);
    EXPECT_EQ(front_pixel(68, 13), kRed);
    EXPECT_EQ(front_pixel(67, 13), 0u);
    /* c: centred on (36, 8): 34..37 x 7..9 */
    EXPECT_EQ(front_pixel(34, 7), kRed);
    EXPECT_EQ(front_pixel(37, 9), kRed);
    EXPECT_EQ(front_pixel(33, 8), 0u);
}

TEST_F(CanvasAppTest, SameIdMovesOneWidgetAndAnotherTypeFailsKeepingWhatCameBefore) {
    ASSERT_TRUE(show("client", 20, {{.id = "a", .x = 0, .y = 0}}));
    // The id names the widget: a second request with the same id and type moves it, and the old
    // place goes dark.
    ASSERT_TRUE(show("client", 20, {{.id = "a", .x = 50, .y = 0}}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(front_pixel(0, 0), 0u);
    EXPECT_EQ(front_pixel(50, 0), kRed);

    // "a" is already an image, so asking for it as a text fails there. Elements are applied in
    // order with no undoing: "b", ahead of it, stays, and "c", behind it, is never reached.
    EXPECT_FALSE(show("client", 20, {{.id = "b", .x = 20}, {.id = "a", .type = CanvasElementTypeText}, {.id = "c"}}));
    EXPECT_EQ(last_result_, CanvasResultRefused) << "a fault of the request, not an app that ended";
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
    // The refused change of type leaves the widget as it was, picture and place included.
    EXPECT_EQ(front_pixel(50, 0), kRed);
}

TEST_F(CanvasAppTest, AnotherClientReplacesTheElementsOfTheFirst) {
    ASSERT_TRUE(show("one", 20, {{.id = "a"}, {.id = "b", .x = 30}}));
    // One client's elements are shown at a time, so "a" and "b" go although this request names
    // neither. The priority changes along with the client.
    ASSERT_TRUE(show("two", 70, {{.id = "c", .x = 60}}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(app_priority(), 70u);
    EXPECT_EQ(front_pixel(0, 0), 0u);
    EXPECT_EQ(front_pixel(60, 0), kRed);
    /* A clear of a client whose elements are not shown changes nothing. */
    EXPECT_FALSE(clear("one"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"c"}));
    // This takes away the last element, and the app ends when none is left.
    EXPECT_TRUE(clear("two"));
    EXPECT_TRUE(wait_app_end());
}

TEST_F(CanvasAppTest, TimedElementsGoWhenTheirTimeIsUpAndTheLastEndsTheApp) {
    const int64_t now = int64_t(mivo_hal_rtc_get_timestamp());
    ASSERT_TRUE(show("client", 20, {{.id = "short", .timeout = 2}, {.id = "until", .x = 30, .display_until = now + 5}}));
    // With the 40 ms of show this makes 1840 ms, still short of the 2 second timeout. The next 400
    // ms bring it to 2240, past that timeout but well before the 5 second moment of "until".
    mivo_test::advance(1800);
    EXPECT_EQ(ids(), (std::vector<std::string>{"short", "until"}));
    mivo_test::advance(400);
    EXPECT_EQ(ids(), (std::vector<std::string>{"until"}));
    EXPECT_EQ(front_pixel(0, 0), 0u);
    /* An update for ever drops the timer: it stays past its old moment. */
    ASSERT_TRUE(show("client", 20, {{.id = "until", .x = 30}}));
    // More than 8 seconds have passed by the end of this step, so the moment 5 seconds from the
    // start would have removed the element had its timer been kept.
    mivo_test::advance(6000);
    EXPECT_EQ(ids(), (std::vector<std::string>{"until"}));
    /* A moment already past removes the element; it was the last, so the app ends. */
    ASSERT_TRUE(show("client", 20, {{.id = "until", .display_until = now - 1}}));
    EXPECT_TRUE(wait_app_end());
}

TEST_F(CanvasAppTest, BackShowsTheFrontMirrorUntilAnElementIsThere) {
    ASSERT_TRUE(show("client", 20, {{.id = "front"}}));
    EXPECT_TRUE(mirror_visible());
    ASSERT_TRUE(show("client", 20, {{.id = "back", .display = GuiDisplayIdBack}}));
    EXPECT_FALSE(mirror_visible());
    // The same element is shown again with a timeout this time. After 40 + 1100 ms it is gone, and
    // the mirror returns because the back has no element left. "front" keeps the app running, so
    // its record can still be opened.
    ASSERT_TRUE(show("client", 20, {{.id = "back", .display = GuiDisplayIdBack, .timeout = 1}}));
    mivo_test::advance(1100);
    EXPECT_TRUE(mirror_visible());
}

TEST_F(CanvasAppTest, ShortBackEndsTheAppWithoutConsumingTheKey) {
    ASSERT_TRUE(show("client", 20, {{.id = "a"}}));
    press(InputKeyBack);
    EXPECT_TRUE(wait_app_end());
    // The app takes its record away when it ends, so later callers find none to open.
    EXPECT_FALSE(mivo_record_exists_outside());
}

/* A request queued behind the one that ends the app is answered false, not left waiting. */
TEST_F(CanvasAppTest, RequestQueuedWhenTheAppEndsIsAnswered) {
    ASSERT_TRUE(show("client", 20, {{.id = "a"}}));
    MivoSemaphore* release = nullptr;
    // Starts at zero, so the holder waits until the test releases it.
    run([&] { release = mivo_semaphore_alloc(1, 0); });
    /* The GUI lock held elsewhere keeps the canvas thread inside the clear. */
    mivo_test::Job holder = mivo_test::spawn([&] {
        // The same job takes the lock and gives it back. The test steers it through the semaphore
        // and never touches the lock itself.
        gui_lock(gui);
        mivo_semaphore_acquire(release, MivoWaitForever);
        gui_unlock(gui);
    });
    // -1 stands for no answer yet, which keeps a caller still waiting apart from one that was
    // answered false or with a result.
    std::atomic<int> cleared{-1};
    std::atomic<int> updated{-1};
    mivo_test::Job clearing = mivo_test::spawn([&] {
        auto* canvas = static_cast<CanvasApp*>(mivo_record_open(CANVAS_RECORD));
        // No client is named, and the clear still succeeds for elements that "client" put up: a
        // null client is not matched against the owner.
        cleared = canvas_delete_elements(canvas, nullptr);
        mivo_record_close(CANVAS_RECORD);
    });
    // Spawned after the clear, so that its request lines up behind the one that ends the app.
    mivo_test::Job updating = mivo_test::spawn([&] {
        CanvasElementsArray* array = canvas_elements_array_alloc();
        canvas_element_set_text(&canvas_elements_array_push(array, CanvasElementTypeImage)->id, "late");
        auto* canvas = static_cast<CanvasApp*>(mivo_record_open(CANVAS_RECORD));
        updated = int(canvas_show_elements(canvas, "client", 20, array));
        mivo_record_close(CANVAS_RECORD);
        canvas_elements_array_free(array);
    });
    mivo_test::advance(20);
    // Still unanswered after 20 ms, so the clear really is stuck at the GUI lock. Without this
    // check the test could pass with the requests handled one after the other and nothing ever
    // queued.
    EXPECT_EQ(cleared.load(), -1);
    run([&] { mivo_semaphore_release(release); });
    EXPECT_TRUE(holder.wait(1000));
    EXPECT_TRUE(clearing.wait(1000));
    EXPECT_TRUE(updating.wait(1000)) << "the queued caller was left waiting";
    EXPECT_EQ(cleared.load(), 1);
    // Ended, not Refused: the request had no fault, the app was just no longer there to serve it.
    EXPECT_EQ(updated.load(), int(CanvasResultEnded));
    EXPECT_TRUE(wait_app_end());
    // Freed last, once the holder that waits on it is done.
    run([&] { mivo_semaphore_free(release); });
}

} // namespace
