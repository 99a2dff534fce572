/* The co-processor information store, filled by the simulated co-processor's list. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "heap_leak_check.h"
#include "link_fixture.h"
#include "mivo/core/record.h"
#include "sl_info.h"

namespace {

using link_test::run;
using mivo_test::advance;
using mivo_test::advance_until;

using Items = std::vector<std::pair<std::string, std::string>>;

// What one call of sl_info_get_values delivered. Both vectors grow together, so last[i] belongs to
// items[i].
struct Listing {
    Items items;
    std::vector<bool> last;
};

// Lays out one frame of the list: key in bytes 0 to 128, value in bytes 129 to 257, last flag in
// byte 258. The zero fill terminates any text shorter than 129 characters; one of 129 fills its
// field and has no terminator.
std::vector<uint8_t> info_frame(const std::string& key, const std::string& value, bool last) {
    std::vector<uint8_t> frame(259, 0);
    memcpy(frame.data(), key.data(), std::min<size_t>(key.size(), 129));
    memcpy(frame.data() + 129, value.data(), std::min<size_t>(value.size(), 129));
    frame[258] = last ? 1 : 0;
    return frame;
}

/* The service keeps its start and the list it receives for the rest of the boot, as on the
 * device: each test starts it and feeds it its list inside a mivo_test::LastingSetUp, so that the
 * heap check covers the queries and whatever arrives once the list is complete. */
class SlInfoTest : public LinkTest {
protected:
    /* Then lets the co-processor's list arrive for `receive` ticks. */
    void start_all(KernelTick receive = 0) {
        // Lives until the function returns, so the `receive` ticks at the end are covered as well.
        mivo_test::LastingSetUp kept;
        start_coprocessor();
        start_intercom();
        ASSERT_TRUE(wait_link_up());
        // The hook gets a task of its own, so that the record can be opened while it is still
        // running. Its end is awaited only after that.
        hook_ = std::make_unique<link_test::Task>(link_test::spawn([] { sl_info_on_system_start(); }));
        ASSERT_TRUE(run([this] { info_ = static_cast<SlInfo*>(mivo_record_open(SL_INFO_RECORD)); }));
        ASSERT_TRUE(hook_->wait(3000)) << "the hook ends once the channel is open";
        advance(receive);
    }
    // Looks a key up inside a task and copies the text there, before the task ends. `out` is
    // written only on Ok; after any other status it keeps what it held. The starting status 99
    // shows up in a failure if the call never ran.
    SlInfoStatus value(const char* key, std::string* out) {
        SlInfoStatus status = SlInfoStatus(99);
        EXPECT_TRUE(run([&] {
            const char* text = nullptr;
            status = sl_info_get_value(info_, key, &text);
            if(status == SlInfoStatusOk) *out = text;
        }));
        return status;
    }
    // The callback cannot capture, so the Listing travels as its context. Entries are appended:
    // pass an empty Listing to see one call's result alone.
    SlInfoStatus listing(Listing* out) {
        SlInfoStatus status = SlInfoStatus(99);
        EXPECT_TRUE(run([&] {
            status = sl_info_get_values(
                info_,
                [](const char* key, const char* value, bool last, void* context) {
                    auto* l = static_cast<Listing*>(context);
                    l->items.emplace_back(key, value);
                    l->last.push_back(last);
                },
                out);
        }));
        return status;
    }
    // Any status but NotReady counts, so a key that is not found still shows that a complete list
    // is in.
    bool ready() {
        std::string ignored;
        return value("", &ignored) != SlInfoStatusNotReady;
    }

    // Set by start_all; value() and listing() may only be used after it.
    SlInfo* info_ = nullptr;
    std::unique_ptr<link_test::Task> hook_;
};

TEST_F(SlInfoTest, KeepsTheWholeListInOrderOnceComplete) {
    start_all();
    {
        mivo_test::LastingSetUp kept;
        ASSERT_TRUE(advance_until([&] { return ready(); }, 500));
    }
    Listing got;
    ASSERT_EQ(listing(&got), SlInfoStatusOk);
    Items expected = sim_coprocessor_info();
    EXPECT_EQ(got.items, expected);
    // Only the final item may carry the flag.
    std::vector<bool> last(expected.size(), false);
    last.back() = true;
    EXPECT_EQ(got.last, last);

    std::string text;
    EXPECT_EQ(value("sl_wifi_mac", &text), SlInfoStatusOk);
    EXPECT_EQ(text, "02:5a:42:00:00:01");
    EXPECT_EQ(value("sl_no_such_key", &text), SlInfoStatusNotFound);
}

/* The co-processor sends its list at every start of its firmware: the newest complete one
 * counts, and what was read before stays readable. */
TEST_F(SlInfoTest, AListSentAfterARestartReplacesTheFirst) {
    start_all();
    std::string before;
    {
        mivo_test::LastingSetUp kept;
        ASSERT_TRUE(advance_until([&] { return ready(); }, 500));
        ASSERT_EQ(value("sl_nwp_firmware", &before), SlInfoStatusOk);
        const auto first = info_frame("sl_nwp_firmware", "1711.2.13.0.0.0.7", false);
        const auto second = info_frame("sl_wifi_mac", "02:5a:42:00:00:09", true);
        ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdSlInfo, first.data(), first.size()));
        // Gives the first frame time to be taken in, so that the checks below see a half-received
        // list and not merely an early moment.
        advance(20);
        std::string text;
        /* Half a list changes nothing. */
        EXPECT_EQ(value("sl_nwp_firmware", &text), SlInfoStatusOk);
        EXPECT_EQ(text, before);
        ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdSlInfo, second.data(), second.size()));
        // ready() already holds from the first list, so it cannot show that the second is
        // complete. A key that the second list lacks can: it stops being found once the lists are
        // exchanged.
        ASSERT_TRUE(advance_until([&] { return value("sl_ble_mac", &text) == SlInfoStatusNotFound; }, 200));
    }
    Listing got;
    ASSERT_EQ(listing(&got), SlInfoStatusOk);
    // Exactly the two new items: nothing of the first list is mixed in.
    EXPECT_EQ(got.items, (Items{{"sl_nwp_firmware", "1711.2.13.0.0.0.7"}, {"sl_wifi_mac", "02:5a:42:00:00:09"}}));
}

TEST_F(SlInfoTest, IsNotReadyBeforeTheLastFrameEvenForKeysAlreadyIn) {
    // The fault has to be set before start_all, because the list is sent when the co-processor
    // starts.
    sim_coprocessor_set_fault(SimCoprocessorFaultInfoWithoutLast, true);
    start_all(200);
    std::string text;
    EXPECT_EQ(value("sl_nwp_firmware", &text), SlInfoStatusNotReady);
    Listing got;
    EXPECT_EQ(listing(&got), SlInfoStatusNotReady);
    EXPECT_TRUE(got.items.empty());

    /* The first of two frames with the same key wins a lookup; the listing shows both. */
    auto dup = info_frame("sl_nwp_firmware", "second", false);
    // One byte short of a frame's 259. It must be dropped, which is why the count below grows by
    // two and not by three.
    auto bad_size = std::vector<uint8_t>(258, 'x');
    auto final = info_frame("sl_last", "yes", true);
    {
        mivo_test::LastingSetUp kept;
        ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdSlInfo, dup.data(), dup.size()));
        ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdSlInfo, bad_size.data(), bad_size.size()));
        ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdSlInfo, final.data(), final.size()));
        ASSERT_TRUE(advance_until([&] { return ready(); }, 100));
    }
    EXPECT_EQ(value("sl_nwp_firmware", &text), SlInfoStatusOk);
    // Relies on the firmware version being the first item of the simulated list.
    EXPECT_EQ(text, sim_coprocessor_info()[0].second);
    ASSERT_EQ(listing(&got), SlInfoStatusOk);
    ASSERT_EQ(got.items.size(), sim_coprocessor_info().size() + 2);
    EXPECT_EQ(got.items[got.items.size() - 2], (std::pair<std::string, std::string>{"sl_nwp_firmware", "second"}));
    EXPECT_EQ(got.items.back(), (std::pair<std::string, std::string>{"sl_last", "yes"}));
}

TEST_F(SlInfoTest, StaysBoundedWhenTheLastFrameNeverComes) {
    sim_coprocessor_set_fault(SimCoprocessorFaultInfoWithoutLast, true);
    start_all(200);
    const auto send_items = [](int from, int to) {
        for(int i = from; i < to; i++) {
            // 128 characters are the longest value that still leaves room for the terminator in
            // its 129-byte field.
            auto frame = info_frame("k" + std::to_string(i), std::string(128, 'v'), false);
            ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdSlInfo, frame.data(), frame.size()));
            advance(2);
        }
    };
    // The simulated list has already taken some of the 64 places; had it 10 items, 54 would be
    // left.
    const int room = 64 - int(sim_coprocessor_info().size());
    {
        mivo_test::LastingSetUp kept;
        send_items(0, room);
    }
    /* Frames past the 64th are dropped, and nothing of them stays on the heap. */
    const mivo_test::HeapUse full = mivo_test::heap_use();
    // Sent outside LastingSetUp and between two heap readings, so even one block kept for a
    // dropped frame would show.
    send_items(room, 200);
    const mivo_test::HeapUse after = mivo_test::heap_use();
    EXPECT_EQ(after.blocks, full.blocks);
    EXPECT_EQ(after.bytes, full.bytes);
    // The table is full, so this item is not stored, yet its flag still completes the list. The
    // listing then marks the 64th stored item as last, although that one arrived without the flag.
    auto final = info_frame("sl_last", "yes", true);
    ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdSlInfo, final.data(), final.size()));
    ASSERT_TRUE(advance_until([&] { return ready(); }, 100));
    Listing got;
    ASSERT_EQ(listing(&got), SlInfoStatusOk);
    EXPECT_EQ(got.items.size(), 64u);
    EXPECT_TRUE(got.last.back());
    EXPECT_EQ(status(), IntercomStatusOk);
}

TEST_F(SlInfoTest, TextsAreCutAt128Characters) {
    sim_coprocessor_set_fault(SimCoprocessorFaultInfoWithoutLast, true);
    start_all(200);
    /* Fields filled to the end without a terminator. */
    std::vector<uint8_t> frame(259, 'a');
    // With 'a' up to byte 128 and 'b' from 129 on, a read beyond the key's field would show in the
    // key.
    memset(frame.data() + 129, 'b', 129);
    frame[258] = 1;
    {
        mivo_test::LastingSetUp kept;
        ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdSlInfo, frame.data(), frame.size()));
        ASSERT_TRUE(advance_until([&] { return ready(); }, 100));
    }
    std::string text;
    // The 129th character of each field is dropped, so the key is found under 128 characters.
    ASSERT_EQ(value(std::string(128, 'a').c_str(), &text), SlInfoStatusOk);
    EXPECT_EQ(text, std::string(128, 'b'));
}

} // namespace
