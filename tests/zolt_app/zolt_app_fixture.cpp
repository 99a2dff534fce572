/*
 * Builds the device that the app's tests run on and gives them the means to drive and observe it.
 * SetUp copies the assets to the card, then starts the fakes, the Lottie and timer services and
 * finally a loader, keeping the timer and loader pointers for the helpers. A test may store a
 * preset first, then starts the app through the loader, sends it keys and steps time so that its
 * threads can react. Most service calls go through run(), with results brought back in captured
 * locals. TearDown stops a running app before the services it relies on go away.
 */
#include "zolt_app_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include "fake_audio_service.h"
#include "fake_mqtt.h"
#include "fake_smart_home.h"
#include "fake_power_service.h"
#include "fake_updater_service.h"
#include "font_registry.h"
#include "heap_leak_check.h"
#include "loader_i.h"
#include "lottie_service.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace zolt_app_test {

namespace {

// The second field is the name that start_app() passes to the loader. The other three tables stay
// empty, so this app is the only one the loader can find.
constexpr VarloInternalApplication kMain[] = {
    {zolt_app, "Zolt", "zolt", 4096, VarloInternalApplicationFlagDefault},
};
const LoaderAppTables kTables = {{{}, {}, {}, kMain}};
constexpr const char* kFontFolder = "/ext/apps_assets/shared/fonts";

// Body of the loader's thread. The event loop is meant to run for as long as the device does, so
// coming back from it is treated as a crash.
int32_t loader_service(void* context) {
    (void)context;
    Loader* loader = loader_alloc(kTables);
    mivo_event_loop_run(loader->event_loop);
    mivo_crash("Loader returned");
}

/* The asset step's output for the app, laid on the test's card. */
void copy_assets(const gui_test::GuiTest* test, const std::string& folder,
    void (gui_test::GuiTest::*put)(const std::string&, const std::string&) const) {
    // Cutting off the root turns a host path into a card path: root + "/ext/apps_assets/zolt/a"
    // becomes "/ext/apps_assets/zolt/a".
    const std::string root = ZOLTBAR_CARD_IMAGE_DIR;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(root + folder)) {
        if(!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        (test->*put)(entry.path().string().substr(root.size()), bytes);
    }
}

} // namespace

void ZoltAppTest::SetUp() {
    GuiTest::SetUp();
    // The method is inherited, so its address has the type of a GuiTest member pointer, which is
    // what copy_assets() takes.
    copy_assets(this, "/ext/apps_assets/zolt", &ZoltAppTest::put_host_file);
    copy_assets(this, "/ext/apps_assets/shared/animations", &ZoltAppTest::put_host_file);
    copy_assets(this, "/ext/apps_assets/shared/images", &ZoltAppTest::put_host_file);
    copy_assets(this, kFontFolder, &ZoltAppTest::put_host_file);
    std::vector<std::string> card_fonts;
    for(const auto& entry : std::filesystem::directory_iterator(std::string(ZOLTBAR_CARD_IMAGE_DIR) + kFontFolder)) {
        // The files are listed on the host but stored under their card paths. The parentheses make
        // "/" join a std::string first; two plain character pointers could not be added.
        card_fonts.push_back(kFontFolder + ("/" + entry.path().filename().string()));
    }
    mivo_test::LastingSetUp lasting;
    // Capturing starts before the services do, so their start-up lines are in log() too.
    log_ = std::make_unique<mivo_test::LogCapture>();
    run([this, &card_fonts] {
        fake_audio_service::create();
        fake_updater_service::create();
        fake_mqtt::start();
        fake_matter::start();
        fake_status_lights::start();
        MivoThread* lottie = mivo_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        mivo_thread_set_appid(lottie, "lottie");
        mivo_thread_start(lottie);
        // Closed again at once, as no pointer to the service is needed; the timer and loader
        // records below stay open because the helpers use their pointers.
        mivo_record_open(RECORD_LOTTIE);
        mivo_record_close(RECORD_LOTTIE);
        MivoThread* zolt_timer = mivo_thread_alloc_service("ZoltTimer", 2048, zolt_timer_srv, nullptr);
        mivo_thread_set_appid(zolt_timer, "zolt_timer");
        mivo_thread_start(zolt_timer);
        timer = static_cast<ZoltTimer*>(mivo_record_open(ZOLT_TIMER_RECORD));
        MivoThread* loader_thread = mivo_thread_alloc_service("LoaderSrv", 2048, loader_service, nullptr);
        mivo_thread_set_appid(loader_thread, "loader");
        mivo_thread_start(loader_thread);
        loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
        /* The card's fonts are read into the font registry once per boot, as the app's first
         * start reads them; the registry keeps them for the rest of the boot. */
        auto* registry = static_cast<FontRegistry*>(mivo_record_open(FONT_REGISTRY_RECORD));
        for(const std::string& path : card_fonts) font_registry_unload_font(registry, font_registry_load_font(registry, path.c_str()));
        mivo_record_close(FONT_REGISTRY_RECORD);
    });
    mivo_test::advance(300);
}

void ZoltAppTest::create_power_record() {
    fake_power_service::create();
}

// The order matters: app_running() and stop_app() need the loader, so they come before the base
// tear-down. If stop_app() fails its assertion, only that call ends and the rest still runs.
void ZoltAppTest::TearDown() {
    if(app_running()) stop_app();
    log_.reset();
    GuiTest::TearDown();
}

void ZoltAppTest::set_preset(ZoltTimerProfileId id, const ZoltTimerPreset& preset) {
    run([&] { zolt_timer_set_preset(timer, id, &preset); });
    step(300);
}

// The lambda writes to a local by reference, so this relies on run() having finished the call
// before it returns. The other getters work the same way.
ZoltTimerPreset ZoltAppTest::preset(ZoltTimerProfileId id) {
    ZoltTimerPreset out = {};
    run([&] { zolt_timer_get_preset(timer, id, &out); });
    return out;
}

void ZoltAppTest::start_app(const char* args) {
    LoaderStatus status = LoaderStatusOk;
    run([&] { status = loader_start(loader, "zolt", args, nullptr); });
    ASSERT_EQ(status, LoaderStatusOk);
    // A successful status from the loader does not mean the app is ready, so the helper waits for
    // the app's record before taking its pointer.
    ASSERT_TRUE(mivo_test::advance_until([] { return mivo_record_exists(ZOLT_APP_RECORD); }, 2000));
    run([this] {
        app = static_cast<ZoltApp*>(mivo_record_open(ZOLT_APP_RECORD));
        // The pointer outlives the closed record: it belongs to the app and is only good while the
        // app runs, which is why stop_app() clears it.
        mivo_record_close(ZOLT_APP_RECORD);
    });
    step(600);
}

void ZoltAppTest::stop_app() {
    // The signal only asks the app to exit. The wait goes on until the loader no longer reports an
    // application, for at most 5000 ticks.
    run([this] { loader_send_signal(loader, MivoSignalExit, nullptr); });
    ASSERT_TRUE(mivo_test::advance_until([this] { return !app_running(); }, 5000));
    app = nullptr;
}

bool ZoltAppTest::app_running() {
    bool running = false;
    run([&] {
        MivoString* name = mivo_string_alloc();
        // Only the result counts: it tells whether an application is loaded. The name is needed
        // for the call and then dropped.
        running = loader_get_application_name(loader, name);
        mivo_string_free(name);
    });
    return running;
}

void ZoltAppTest::press(InputKey key, uint32_t ms) {
    // No time is stepped between the three events, only after the last one.
    publish(key, InputTypePress);
    publish(key, InputTypeRelease);
    publish(key, InputTypeShort);
    step(ms);
}

uint32_t ZoltAppTest::scene() {
    /* Read while every thread waits (stepped time): the app's loop is not running. */
    mivo_test::wait_idle();
    // Without a started app there is no scene manager to ask, so the answer is the "no scene"
    // value.
    return app ? scene_manager_get_current_scene_id(app->scene_manager) : SCENE_MANAGER_NO_SCENE;
}

ZoltTimerRunInfo ZoltAppTest::run_info() {
    ZoltTimerRunInfo info = {};
    run([&] { zolt_timer_get_run_info(timer, &info); });
    return info;
}

size_t ZoltAppTest::priority() {
    size_t value = 0;
    run([&] { value = loader_get_priority(loader); });
    return value;
}

std::vector<std::string> ZoltAppTest::sounds() {
    std::vector<std::string> played;
    for(const std::string& call : fake_audio_service::calls()) {
        // Calls other than "play " are skipped. The whole prefix is cut by length, so "play
        // /ext/apps_assets/zolt/sounds/a" gives "a"; this expects every played file to lie in that
        // folder.
        if(call.rfind("play ", 0) == 0) played.push_back(call.substr(strlen("play /ext/apps_assets/zolt/sounds/")));
    }
    return played;
}

void ZoltAppTest::clear_sounds() {
    // Drops all recorded audio calls, not just the played sounds.
    fake_audio_service::clear_calls();
}

int ZoltAppTest::updater_pauses() {
    return fake_updater_service::pauses();
}

std::string ZoltAppTest::log() const {
    // Empty when no capture exists, as before SetUp or once TearDown has released it.
    return log_ ? log_->text() : "";
}

ZoltTimerPreset interval_preset(uint32_t work_min, uint32_t rest_min, uint32_t cycles, bool autostart) {
    ZoltTimerPreset preset = {};
    strcpy(preset.app_config.theme_name, "zolt");
    preset.timer_config.mode = ZoltTimerModeInterval;
    // Minutes become milliseconds in 32-bit arithmetic: 25 gives 1500000, and anything above 71582
    // would wrap around.
    preset.timer_config.interval = {work_min * 60000, rest_min * 60000, cycles, autostart};
    return preset;
}

ZoltTimerPreset simple_preset(uint32_t total_min) {
    ZoltTimerPreset preset = {};
    strcpy(preset.app_config.theme_name, "zolt");
    preset.timer_config.mode = ZoltTimerModeSimple;
    preset.timer_config.simple.total_time_ms = total_min * 60000;
    return preset;
}

ZoltTimerPreset infinite_preset() {
    ZoltTimerPreset preset = {};
    strcpy(preset.app_config.theme_name, "zolt");
    // This mode has no duration to set; the rest of the preset stays zero.
    preset.timer_config.mode = ZoltTimerModeInfinite;
    return preset;
}

} // namespace zolt_app_test
