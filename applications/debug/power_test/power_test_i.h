/* The power test's inside: its scenes, events and the texts of its readings. */
#pragma once

#include <cstdint>
#include <string>

#include "brightness_control.h"
#include "canvas.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "power.h"
#include "submenu.h"

#define POWER_TEST_TAG "PowerTest"
/* How long the GUI thread waits for room in the queue before it drops a key (and logs it): the
 * app thread may itself be waiting for the GUI lock that the GUI thread holds. */
#define POWER_TEST_POST_TIMEOUT_MS 100u
#define POWER_TEST_INFO_PERIOD_MS 500u

typedef enum : uint8_t {
    PowerTestSceneMenu = 0,
    PowerTestSceneInfo = 1,
    PowerTestSceneCanvas = 2,
} PowerTestScene;

typedef enum : uint32_t {
    PowerTestEventBack = 0,
    PowerTestEventOk = 1,
    PowerTestEventInfo = 2,
    PowerTestEventOff = 3,
    PowerTestEventReboot = 4,
    PowerTestEventInfoTick = 5,
} PowerTestEvent;

typedef struct {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    MivoEventLoopTimer* info_timer;
    Gui* gui;
    Power* power;
    BrightnessControl* brightness;
    Submenu* menus[GuiDisplayIdMax];
    Label* labels[GuiDisplayIdMax];
    Canvas* canvas;
    PowerTestScene scene;
} PowerTestApp;

/* The two labels' texts from one reading. */
typedef struct {
    std::string front;
    std::string back;
} PowerTestTexts;

/* "Idle", "Tr chrg", ... by the charger's charge state. */
const char* power_test_charge_state_text(const PowerInfo& info);
/* "H", "W", "C", "-" (the last set flag in this order wins) or "". */
const char* power_test_zone_text(const PowerInfo& info);
/* Both labels' texts; logs the charger's status flags that are set. */
PowerTestTexts power_test_texts(const PowerInfo& info);
