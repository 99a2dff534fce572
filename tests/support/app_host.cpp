/*
 * Runs apps through a loader service on the test GUI and reads back what they draw. SetUp
 * publishes a desktop record before it starts the loader thread, and TearDown stops a running app
 * and empties the start queue before the GUI goes down. Calls to the loader and the queue are made
 * inside run, walks over the widget tree inside locked, and both hand results back through
 * captured locals. The text and class queries share recursive helpers that skip hidden widgets,
 * while the picture check works on the last frames the displays took.
 */
#include "app_host.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_displays.h"
#include "reference.h"

#include "desktop_i.h"
#include "graphics/image_cache.h"
#include "graphics/label.h"
#include "graphics/obj.h"
#include "graphics/qrcode.h"
#include "heap_leak_check.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo_test.h"

namespace app_host {

namespace {

// Thread body of the loader service. The event loop is not meant to return, so reaching the line
// after it crashes the program instead of letting the service end unnoticed.
int32_t loader_service(void* context) {
    (void)context;
    Loader* loader = loader_alloc(tables());
    mivo_event_loop_run(loader->event_loop);
    mivo_crash("Loader returned");
}

// Walks depth first, and a hidden object ends its whole branch. The bar goes in only when out
// already holds text, so labels "A", "", "B" give "A||B" but "", "A" give just "A". Callers pass
// the same out for several layers, which puts the bar between layers too.
void collect_text(lv_obj_t* obj, std::string& out) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_has_class(obj, &lv_label_class)) {
        if(!out.empty()) out += "|";
        out += lv_label_get_text(obj);
    }
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) collect_text(lv_obj_get_child(obj, int32_t(i)), out);
}

// Compares the object's own class only, not its base classes. A class may have no name, and a
// std::string must not be compared with a null pointer.
bool of_class(const lv_obj_t* obj, const std::string& class_name) {
    const char* name = lv_obj_get_class(obj)->name;
    return name != nullptr && class_name == name;
}

// Tests an object before its children, so the outermost match in child order wins.
lv_obj_t* find_class(lv_obj_t* obj, const std::string& class_name) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return nullptr;
    if(of_class(obj, class_name)) return obj;
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        if(lv_obj_t* found = find_class(lv_obj_get_child(obj, int32_t(i)), class_name)) return found;
    }
    return nullptr;
}

/* Only the start queue: apps post their requests there, and the test takes them. */
Desktop test_desktop;

} // namespace

void AppTest::SetUp() {
    GuiTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // before its results are used.
    if(HasFatalFailure()) return;
    mivo_test::LastingSetUp set_up;
    run([this] {
        // The queue carries pointers, not requests: whoever takes one out has to free it.
        test_desktop.start_queue = mivo_message_queue_alloc(DESKTOP_START_QUEUE_LENGTH, sizeof(DesktopStartRequest*));
        // The record exists before the loader thread starts, so no app can run without it.
        mivo_record_create(DESKTOP_RECORD, &test_desktop);
        MivoThread* thread = mivo_thread_alloc_service("LoaderSrv", 2048, loader_service, nullptr);
        mivo_thread_set_appid(thread, "loader");
        mivo_thread_start(thread);
        loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
    });
}

void AppTest::TearDown() {
    if(app_running()) {
        stop_app();
    }
    // Called for its side effect: requests the test never read are freed here and the list is
    // dropped.
    desktop_requests();
    /* The pictures the apps showed stay in the library's image cache, which is the library's. */
    if(gui != nullptr) locked([] { lv_image_cache_drop(nullptr); });
    GuiTest::TearDown();
}

LoaderStatus AppTest::start_app(const char* name, const char* args) {
    LoaderStatus status = LoaderStatusErrorUnknownApp;
    run([&] { status = loader_start(loader, name, args, nullptr); });
    // Time is stepped whatever the loader answered, so a started app can draw before the test
    // looks.
    mivo_test::advance(50);
    return status;
}

// The loader's success in giving a name is the answer; the name itself is thrown away.
bool AppTest::app_running(void) {
    bool running = false;
    run([&] {
        MivoString* name = mivo_string_alloc();
        running = loader_get_application_name(loader, name);
        mivo_string_free(name);
    });
    return running;
}

// Checks before each 10 ms step, so an app that has already ended costs no time. The check after
// the loop catches one that ends in the last step: with max_ms 25 it looks at 0, 10, 20 and
// finally 30 ms.
bool AppTest::wait_app_end(uint32_t max_ms) {
    for(uint32_t ms = 0; ms < max_ms; ms += 10) {
        if(!app_running()) return true;
        mivo_test::advance(10);
    }
    return !app_running();
}

bool AppTest::stop_app(void) {
    run([&] { loader_stop(loader); });
    return wait_app_end();
}

// The zero timeout ends the loop as soon as the queue is empty. Texts are copied before the
// request is freed. Null args give "name -", while empty args give "name " with a trailing space,
// so the two stay distinct.
std::vector<std::string> AppTest::desktop_requests(void) {
    std::vector<std::string> out;
    run([&] {
        DesktopStartRequest* request = nullptr;
        while(mivo_message_queue_get(test_desktop.start_queue, &request, 0) == MivoStatusOk) {
            const char* args = desktop_start_request_get_args(request);
            out.push_back(std::string(mivo_string_get_cstr(request->name)) + " " + (args ? args : "-"));
            desktop_start_request_free(request);
        }
    });
    return out;
}

size_t AppTest::app_priority(void) {
    size_t priority = 0;
    run([&] { priority = loader_get_priority(loader); });
    return priority;
}

std::string AppTest::screen_text(GuiDisplayId display) {
    std::string out;
    // One lock covers all layers, so the text comes from a single state of the screen.
    locked([&] {
        for(int layer = 0; layer < GuiLayerIdMax; layer++) {
            collect_text(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerId(layer)), display), out);
        }
    });
    return out;
}

// Searches layers by rising id and stops at the first match. The object is only sure to exist
// while the lock is held, so body should copy what it needs and not keep the pointer.
bool AppTest::on_class(GuiDisplayId display, const std::string& class_name,
    const std::function<void(lv_obj_t*)>& body) {
    bool found = false;
    locked([&] {
        for(int layer = 0; layer < GuiLayerIdMax && !found; layer++) {
            lv_obj_t* obj = find_class(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerId(layer)), display), class_name);
            if(obj == nullptr) continue;
            found = true;
            body(obj);
        }
    });
    return found;
}

std::optional<std::string> AppTest::class_text(GuiDisplayId display, const std::string& class_name) {
    std::string out;
    if(!on_class(display, class_name, [&](lv_obj_t* obj) { collect_text(obj, out); })) return std::nullopt;
    return out;
}

::testing::AssertionResult AppTest::shows_qr_code_in(GuiDisplayId display, const std::string& view_class) {
    int32_t modules = 0;
    bool within = false;
    if(!on_class(display, "qr_code-qr", [&](lv_obj_t* qr) {
           modules = lv_qrcode_get_module_count(qr);
           // Starts at the parent, so the QR code cannot count as its own view; any depth of
           // nesting will do.
           for(const lv_obj_t* up = lv_obj_get_parent(qr); up != nullptr && !within; up = lv_obj_get_parent(up)) {
               within = of_class(up, view_class);
           }
       })) {
        return ::testing::AssertionFailure() << "no QR code shown";
    }
    if(!within) return ::testing::AssertionFailure() << "the QR code is not inside " << view_class;
    if(modules == 0) return ::testing::AssertionFailure() << "the QR code holds no code";
    return ::testing::AssertionSuccess();
}

void AppTest::press(InputKey key, InputType type, uint32_t ms) {
    publish(key, type);
    mivo_test::advance(ms);
}

void AppTest::lay_card_assets(const std::string& card_folder) {
    mivo_test::allow_heap_growth("fonts read from the card stay in the font registry's cache, as on the device");
    const std::string root = ZOLTBAR_CARD_IMAGE_DIR;
    // card_folder is appended as it stands, so it needs its leading slash. A missing folder throws
    // here.
    for(const auto& entry : std::filesystem::recursive_directory_iterator(root + card_folder)) {
        if(!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Cutting off the root leaves the path on the card, such as
        // "/ext/apps_assets/shared/a.bin".
        put_host_file(entry.path().string().substr(root.size()), bytes);
    }
}

::testing::AssertionResult AppTest::matches_reference(const std::string& reference_dir, const std::string& output_dir,
    const std::string& name) {
    std::vector<uint8_t> front = fake_displays::last_front();
    std::vector<uint8_t> back = fake_displays::last_back();
    // The buffers below are set up with fixed dimensions, so frames of another size must not get
    // past this point.
    if(front.size() != fake_displays::kFrontFrameSize || back.size() != fake_displays::kBackWidth * fake_displays::kBackHeight) {
        return ::testing::AssertionFailure() << "a display has drawn no frame yet";
    }
    lv_draw_buf_t front_buf;
    // The draw buffer points into the vector without copying, so the vector must outlive it.
    // Stride 0 lets LVGL work out the row length.
    lv_draw_buf_init(&front_buf, 72, 16, LV_COLOR_FORMAT_RGB888, 0, front.data(), uint32_t(front.size()));
    lv_draw_buf_t back_buf;
    lv_draw_buf_init(&back_buf, fake_displays::kBackWidth, fake_displays::kBackHeight, LV_COLOR_FORMAT_L8, 0, back.data(),
        uint32_t(back.size()));
    ::testing::AssertionResult front_result =
        graphics_png::matches_reference(&front_buf, reference_dir, output_dir, "front_" + name);
    ::testing::AssertionResult back_result =
        graphics_png::matches_reference(&back_buf, reference_dir, output_dir, "back_" + name);
    // Both displays have been compared by now, so a front mismatch does not keep the back one from
    // being written out.
    return front_result ? back_result : front_result;
}

} // namespace app_host
