/*
 * Checks the life of a named record: created with a data pointer, opened and closed by counted
 * holders, and destroyed once nobody holds it. An Opener runs mivo_record_open on a thread of its
 * own, because that call blocks until the record is created, while the test body watches from
 * outside and then creates it. Misuse is tested separately as a table of bodies that must fail a
 * check.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"

using mivo_test::run;

namespace {

class RecordTest : public mivo_test::KernelTest {};

/* A thread that opens `name` and keeps what it got. */
struct Opener {
    const char* name;
    void* got = nullptr;
    // Kept apart from got, because a null result is also what an open of a record without data
    // returns.
    bool returned = false;
    MivoThread* thread = nullptr;
};

// The thread writes into the caller's Opener, so that object must stay alive until finish_opener
// has joined the thread.
void start_opener(Opener* opener) {
    opener->thread = mivo_thread_alloc_ex("Opener", 2048, [](void* context) -> int32_t {
        auto* opener = static_cast<Opener*>(context);
        opener->got = mivo_record_open(opener->name);
        opener->returned = true;
        return 0;
    }, opener);
    mivo_thread_start(opener->thread);
}

void finish_opener(Opener* opener) {
    mivo_thread_join(opener->thread);
    mivo_thread_free(opener->thread);
}

TEST_F(RecordTest, OpenBeforeCreateWaitsForTheCreate) {
    ASSERT_TRUE(run([] {
        int gui = 0;
        Opener opener{"gui"};
        start_opener(&opener);
        // Gives the opener ample time to reach its open and block there. The waiting alone must
        // not make the record count as existing.
        mivo_delay_tick(100);
        EXPECT_FALSE(opener.returned);
        EXPECT_FALSE(mivo_record_exists("gui"));

        mivo_record_create("gui", &gui);
        finish_opener(&opener);
        EXPECT_TRUE(opener.returned);
        EXPECT_EQ(opener.got, &gui);
        EXPECT_TRUE(mivo_record_exists("gui"));
        // A second hold, besides the one taken by the opener thread. Destroy is therefore refused
        // with two holders and again with one, and succeeds after the second close.
        EXPECT_EQ(mivo_record_open("gui"), &gui);

        /* The waiting opener and this one both hold it. */
        EXPECT_FALSE(mivo_record_destroy("gui"));
        mivo_record_close("gui");
        EXPECT_FALSE(mivo_record_destroy("gui"));
        mivo_record_close("gui");
        EXPECT_TRUE(mivo_record_destroy("gui"));
    }));
}

TEST_F(RecordTest, DestroyWaitsForTheLastCloseAndALaterOpenForANewCreate) {
    ASSERT_TRUE(run([] {
        int first = 0, second = 0;
        mivo_record_create("app", &first);
        EXPECT_EQ(mivo_record_open("app"), &first);
        // A refused destroy changes nothing: the record still exists and can be destroyed after
        // the close.
        EXPECT_FALSE(mivo_record_destroy("app"));
        EXPECT_TRUE(mivo_record_exists("app"));
        mivo_record_close("app");
        EXPECT_TRUE(mivo_record_destroy("app"));
        EXPECT_FALSE(mivo_record_exists("app"));

        // After the destroy, an open must wait again for a new create and not return the old
        // pointer; the result is checked against the second object.
        Opener opener{"app"};
        start_opener(&opener);
        mivo_delay_tick(50);
        EXPECT_FALSE(opener.returned);
        mivo_record_create("app", &second);
        finish_opener(&opener);
        EXPECT_EQ(opener.got, &second);
        mivo_record_close("app");
        EXPECT_TRUE(mivo_record_destroy("app"));
    }));
}

/* The open without a wait: only a created record is opened, and then it is held like any open. */
TEST_F(RecordTest, TryOpenHoldsACreatedRecordAndNeverWaits) {
    ASSERT_TRUE(run([] {
        int app = 0;
        EXPECT_EQ(mivo_record_try_open("app"), nullptr) << "never created";

        Opener waiting{"app"};
        start_opener(&waiting);
        mivo_delay_tick(50);
        EXPECT_EQ(mivo_record_try_open("app"), nullptr) << "a waiting opener alone does not create it";

        mivo_record_create("app", &app);
        finish_opener(&waiting);
        // Gives back the hold taken on the opener's thread, which has already ended: holds are
        // counted and not tied to a thread. From here on the try-open is the only holder.
        mivo_record_close("app");
        EXPECT_EQ(mivo_record_try_open("app"), &app);
        EXPECT_FALSE(mivo_record_destroy("app")) << "the try-open holds it";
        mivo_record_close("app");
        EXPECT_TRUE(mivo_record_destroy("app"));
        EXPECT_EQ(mivo_record_try_open("app"), nullptr) << "destroyed";
    }));
}

TEST_F(RecordTest, NamesAreComparedAsText) {
    ASSERT_TRUE(run([] {
        int power = 0;
        char name[] = "power";
        mivo_record_create(name, &power);
        // Changing the buffer after the create must not rename the record, so the name cannot
        // merely be a pointer to the caller's text.
        name[0] = 'P';
        EXPECT_TRUE(mivo_record_exists("power"));
        EXPECT_FALSE(mivo_record_exists("Power"));
        // The name is put together at run time, so it lies at another address than the literal and
        // can match only by its characters.
        EXPECT_EQ(mivo_record_open(std::string("pow").append("er").c_str()), &power);
        mivo_record_close("power");
        EXPECT_TRUE(mivo_record_destroy("power"));
    }));
}

TEST_F(RecordTest, ARecordCreatedWithoutDataMayBeCreatedAgain) {
    ASSERT_TRUE(run([] {
        int data = 0;
        mivo_record_create("marker", nullptr);
        EXPECT_TRUE(mivo_record_exists("marker"));
        // Open returns at once with the stored null instead of waiting, since the record counts as
        // created even without data.
        EXPECT_EQ(mivo_record_open("marker"), nullptr);
        mivo_record_close("marker");
        // The first create left no data, so this one fills in the pointer. A second create over
        // existing data is a crash, as the misuse table shows.
        mivo_record_create("marker", &data);
        EXPECT_EQ(mivo_record_open("marker"), &data);
        mivo_record_close("marker");
        /* One record all along: a single destroy removes it. */
        EXPECT_TRUE(mivo_record_destroy("marker"));
        EXPECT_FALSE(mivo_record_exists("marker"));
    }));
}

struct MisuseCase {
    const char* name;
    std::function<void()> body;
};

void PrintTo(const MisuseCase& c, std::ostream* out) {
    *out << c.name;
}

// Global so that the table's bodies can use it without captures; its address is what matters, not
// its value.
int g_data;

const MisuseCase kMisuseCases[] = {
    {"SecondCreateWithData",
        [] {
            mivo_record_create("twice", &g_data);
            mivo_record_create("twice", &g_data);
        }},
    {"CloseOfAnUnknownName", [] { mivo_record_close("nobody"); }},
    {"DestroyOfAnUnknownName", [] { mivo_record_destroy("nobody"); }},
    /* Would wrap the holder count and keep the record for ever. */
    {"CloseWithoutHolder",
        [] {
            mivo_record_create("unheld", &g_data);
            mivo_record_close("unheld");
        }},
    {"NullName", [] { mivo_record_exists(nullptr); }},
};

class RecordMisuseTest : public RecordTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(RecordMisuseTest, IsACheckCrash) {
    // Each body runs on a kernel thread and has to end in a failed check, whichever call in it is
    // the faulty one.
    MIVO_EXPECT_CRASH(run(GetParam().body), "mivo_check failed");
}

// The generator turns the name field into the test's suffix, so the names have to be unique within
// the table.
INSTANTIATE_TEST_SUITE_P(Cases, RecordMisuseTest, ::testing::ValuesIn(kMisuseCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
