/*
 * Brings up the GUI service in a fixed order: storage first, then the card's files, then the
 * records, then the GUI thread. The records are created before that thread starts, and the
 * caller's hook runs between the two, so it can already open them.
 */
#include "bench_gui.h"

#include <filesystem>
#include <string>

#include "bench_storage.h"
#include "fake_displays.h"
#include "fake_power.h"
#include "font_registry_i.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"

Gui* bench_gui_start(const char* card_image, void (*before_gui)(void)) {
    Storage* storage = bench_storage();
    /* The card's fonts and pictures, as a new card has them. */
    std::error_code ignored;
    std::filesystem::copy(std::string(card_image) + "/ext", bench_card_path("/ext"),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ignored);
    // Static because the "power" record keeps this address after the function has returned.
    static FakePower power;
    Gui* gui = nullptr;
    mivo_test::run([&] {
        power.pubsub = mivo_pubsub_alloc();
        mivo_record_create("power", &power);
        fake_displays::create();
        mivo_record_create(FONT_REGISTRY_RECORD, font_registry_alloc(storage));
        mivo_record_create(INPUT_EVENTS_RECORD, mivo_pubsub_alloc());
        // Storage, power, display, font and input records exist by now; the GUI's does not.
        if(before_gui != nullptr) before_gui();
        MivoThread* thread = mivo_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
        mivo_thread_set_appid(thread, "gui");
        mivo_thread_start(thread);
        gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    });
    return gui;
}
