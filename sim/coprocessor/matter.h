/*
 * The simulated co-processor's Matter node, the far end of the channel Matter, and a smart-home
 * controller beside it that the panel and tests drive.
 *
 * The node takes the device's Initialization (hardware version and certification declaration,
 * 1..512 bytes) and answers BackendReady, then reports its switch and its fabric count. Commission
 * opens a pairing window for 900 s and answers PairingCodes (a QR text and an 11-digit manual
 * code); Reset forgets every fabric and turns the switch off. The switch the device sets is kept
 * and not reported back.
 *
 * The controller commissions with the manual code while a window is open (the node reports
 * Started, then Complete and the new fabric count, or Failed), and once commissioned switches the
 * node on and off, which the node reports to the device.
 *
 * Frames of the wrong size or an unknown type are counted, never answered. The node's fabrics
 * live for the simulator's process (a reset of the co-processor keeps them).
 */
#pragma once

#include <cstdint>
#include <string>

typedef enum {
    SimMatterFaultSilent,              /* frames are taken and never answered */
    SimMatterFaultLateAnswer,          /* answers are held until sim_coprocessor_matter_release_held */
    SimMatterFaultCommissioningFails,  /* the controller's commissioning ends Failed */
    SimMatterFaultUnprovisioned,       /* PairingCodes carry success false */
    SimMatterFaultSlowCommissioning,   /* Started goes out, the result is held until release */
    SimMatterFaultCount,
} SimMatterFault;

typedef enum {
    SimMatterCommissionOk,
    SimMatterCommissionNoWindow,   /* no pairing window open */
    SimMatterCommissionWrongCode,
    SimMatterCommissionFailed,     /* SimMatterFaultCommissioningFails */
    SimMatterCommissionNotFramed,
} SimMatterCommissionResult;

typedef struct {
    bool backend_ready;         /* initialised in this boot of the co-processor */
    uint8_t hw_version;         /* from the Initialization */
    std::string hw_version_str;
    uint16_t cd_size;
    uint8_t switch_state;       /* 0 unknown, 1 off, 2 on */
    uint8_t startup_mode;       /* 0 off, 1 on, 2 toggle, 3 last */
    bool window_open;
    std::string qr_code;        /* of the window last opened */
    std::string manual_code;
    uint8_t fabric_count;
    uint32_t frames;            /* well-formed frames from the device */
    uint32_t malformed;         /* frames of the wrong size, an unknown type or a bad value */
    uint32_t resets;
    uint32_t held;              /* answers held by SimMatterFaultLateAnswer or SlowCommissioning */
} SimMatterStatus;

void sim_coprocessor_matter_set_fault(SimMatterFault fault, bool on);
bool sim_coprocessor_matter_fault(SimMatterFault fault);
/* Sends the answers held back by SimMatterFaultLateAnswer or SlowCommissioning, oldest first. */
void sim_coprocessor_matter_release_held(void);

SimMatterStatus sim_coprocessor_matter_status(void);

/* ---- The controller ---- */
SimMatterCommissionResult sim_coprocessor_matter_commission(const std::string& manual_code);
/* False while the node has no fabric or the link is not framed. */
bool sim_coprocessor_matter_controller_switch(bool on);
/* The node's switch changed by its own button (no fabric needed): reported to the device. */
bool sim_coprocessor_matter_report_switch(bool on);
