/* The command "matter": a sub-shell with its own commands on the caller's pipe. Switch changes
 * and Matter events show as the shell's notifications while it runs. */
#include <cstdio>

#include "cli/cli_args.h"
#include "cli/shell/cli_shell.h"
#include "matter_cd.h"
#include "matter_i.h"
#include "mivo/core/record.h"

namespace {

// What the shell's commands and the two subscriptions get as context. It lives on the stack of
// matter_cli_command, so the callbacks must be removed before that function returns.
typedef struct {
    Matter* matter;
    CliShell* shell;
} MatterCli;

struct SwitchLabel {
    const char* colour;
    const char* label;
};

SwitchLabel switch_label(uint8_t state) {
    switch(state) {
    case MatterSwitchStateOff: return {"\033[31m", "OFF"};
    case MatterSwitchStateOn: return {"\033[32m", "ON"};
    default: return {"\033[33m", "UNKNOWN"};
    }
}

// The buffer has room to spare: the longest line is the one for UNKNOWN, with 8 characters of
// prefix, 5 of colour, 7 of label and 4 of colour reset, 24 in all plus the NUL.
void format_switch_line(char (&line)[48], uint8_t state) {
    SwitchLabel label = switch_label(state);
    snprintf(line, sizeof(line), "Switch: %s%s%s", label.colour, label.label, "\033[0m");
}

// Any value outside the three named ones, including one added later, reads as "not started".
const char* commissioning_text(uint8_t status) {
    switch(status) {
    case MatterCommissioningStatusStarted: return "started";
    case MatterCommissioningStatusComplete: return "complete";
    case MatterCommissioningStatusFailed: return "failed";
    default: return "not started";
    }
}

/* The first word of the arguments (empty when none). */
MivoString* first_word(MivoString* args) {
    // The caller owns the returned string and must free it. The reset on failure gives callers an
    // empty word, which matches no keyword and so leads them to their usage text or listing.
    MivoString* word = mivo_string_alloc();
    if(!args_read_string_and_trim(args, word)) mivo_string_reset(word);
    return word;
}

// Prints the state as it is when the shell greets. Later changes arrive through on_switch, which
// formats them with the same helper so that both look alike.
void greeting(void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    uint8_t state = MatterSwitchStateUnknown;
    mivo_state_get(matter_get_switch_state(cli->matter), &state);
    char line[48];
    format_switch_line(line, state);
    printf("\r\n");
    printf("Matter CLI\r\n");
    printf("Matter commands of the Zolt Bar: switch, startup, comm, fabrics, cd, reset\r\n");
    printf("\r\n");
    printf("  %s\r\n", line);
}

// The value is the single byte that the service stores in the switch state, hence the cast. The
// line goes out as a shell notification and not through printf, because it can arrive at any
// moment while a command line is being typed.
void on_switch(const void* value, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    char line[48];
    format_switch_line(line, *static_cast<const uint8_t*>(value));
    cli_shell_notification_print(cli->shell, line);
}

// Shows the commissioning progress and the fabric count. Other event types, such as
// MatterEventTypeWillReboot, return before text is used, since nothing has been written to it for
// them.
void on_event(const void* message, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    const auto* event = static_cast<const MatterEvent*>(message);
    char text[48];
    switch(event->type) {
    case MatterEventTypeCommissioning:
        snprintf(text, sizeof(text), "Commissioning status: %s", commissioning_text(event->commissioning.status));
        break;
    case MatterEventTypeFabricCountChanged:
        snprintf(text, sizeof(text), "Fabrics count: %zu", size_t(event->fabric_count));
        break;
    default: return;
    }
    cli_shell_notification_print(cli->shell, text);
}

// The keyword is compared without regard to case, so "ON" works like "on". A missing or unknown
// word prints the usage and sends no request.
void command_switch(PipeSide*, MivoString* args, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    MivoString* word = first_word(args);
    if(mivo_string_cmpi_str(word, "on") == 0) {
        matter_set_switch_state(cli->matter, MatterSwitchStateOn);
    } else if(mivo_string_cmpi_str(word, "off") == 0) {
        matter_set_switch_state(cli->matter, MatterSwitchStateOff);
    } else {
        printf("Usage: switch <state>\r\n");
        printf("  state: on|off\r\n");
    }
    mivo_string_free(word);
}

void command_startup(PipeSide*, MivoString* args, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    // The position in this list is the mode's numeric value, so the words must stay in the order
    // of the enum. The loop below runs up to MatterSwitchStartupModeLast and reads one entry for
    // each mode, so a mode added before that one needs its word here.
    static const char* const kModes[] = {"off", "on", "toggle", "last"};
    MivoString* word = first_word(args);
    bool known = false;
    for(uint8_t mode = MatterSwitchStartupModeOff; mode <= MatterSwitchStartupModeLast; mode++) {
        if(mivo_string_cmpi_str(word, kModes[mode]) == 0) {
            matter_set_switch_startup_mode(cli->matter, MatterSwitchStartupMode(mode));
            known = true;
        }
    }
    if(!known) {
        printf("Usage: startup <mode>\r\n");
        printf("  mode: off|on|toggle|last\r\n");
    }
    mivo_string_free(word);
}

void command_reset(PipeSide*, MivoString*, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    matter_factory_reset(cli->matter);
    printf("Done. Device will reboot shortly.\r\n");
}

// Blocks until the co-processor has sent its pairing codes or the response timer has run out. An
// answer that reports no success takes the failure branch too, so the codes are printed for
// MatterStatusOk alone.
void command_comm(PipeSide*, MivoString*, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    MatterCommissioningInfo info = {};
    if(matter_enable_commissioning(cli->matter, &info) != MatterStatusOk) {
        printf("\033[31mfailed to enable commissioning\r\n\033[0m");
        return;
    }
    printf("Manual pairing code : %s\r\n", info.manual_code);
    printf("QR code payload     : %s\r\n", info.qr_code);
    printf("Ready to pair for   : %lu seconds\r\n", (unsigned long)info.window_duration_s);
}

// The answer is a copy of what the service has gathered from the co-processor's earlier frames. No
// frame is sent for it, so the count is as recent as the last update received.
void command_fabrics(PipeSide*, MivoString*, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    MatterCommissionedFabrics fabrics = {};
    if(matter_get_commissioned_fabrics(cli->matter, &fabrics) != MatterStatusOk) {
        printf("\033[31mfailed to get fabrics\r\n\033[0m");
    } else if(fabrics.count == 0) {
        printf("device is not commissioned to any fabric\r\n");
    } else {
        printf("device is commissioned to %lu fabrics\r\n", (unsigned long)fabrics.count);
    }
}

void command_cd(PipeSide*, MivoString* args, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    MivoString* word = first_word(args);
    // The row belongs to the static table and does not point into the word, which is why the word
    // can be freed before the row is used.
    const MatterCertificationEntry* entry = matter_cd_find_by_cli_name(mivo_string_get_cstr(word));
    mivo_string_free(word);
    if(entry) {
        // Success means that the selection file was written. The running configuration is
        // unchanged, so "cd" without a name keeps listing the earlier values until the service
        // loads the file anew.
        if(matter_set_certification_config(cli->matter, entry->type) == MatterStatusOk) {
            printf("Done. Please do a manual hardware reset of both chips.\r\n");
        } else {
            printf("Failed to set configuration\r\n");
        }
        return;
    }
    // Reached with no word and also with a name that matches no row, so a mistyped name gets the
    // current values and the list of valid ones. The two values differ when the wanted declaration
    // was absent and a later type was taken.
    MatterCertificationConfig config = matter_get_certification_config(cli->matter);
    printf("configured CD : %s\r\n", matter_cd_cli_name(config.wanted));
    printf("effective  CD : %s\r\n", matter_cd_cli_name(config.actual));
    printf("\r\nuse `cd <certificate_name>` to configure new CD\r\n");
    printf("\r\navailable CDs:\r\n");
    for(const MatterCertificationEntry& row : kMatterCertificationTable) {
        printf("\t%s:\t%s\r\n", row.cli_name, row.purpose);
    }
}

} // namespace

// Runs the sub-shell from set-up to teardown on the caller's thread. The commands and callbacks
// share one context on this stack, which works because the function stays in cli_shell_join for as
// long as the shell runs.
void matter_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)args;
    (void)context;
    MatterCli cli = {};
    cli.matter = static_cast<Matter*>(mivo_record_open(MATTER_RECORD));
    CliRegistry* registry = cli_registry_alloc();
    const CliCommandFlag flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    cli_registry_add_command(registry, "switch", flags, command_switch, &cli);
    cli_registry_add_command(registry, "startup", flags, command_startup, &cli);
    cli_registry_add_command(registry, "reset", flags, command_reset, &cli);
    cli_registry_add_command(registry, "comm", flags, command_comm, &cli);
    cli_registry_add_command(registry, "fabrics", flags, command_fabrics, &cli);
    cli_registry_add_command(registry, "cd", flags, command_cd, &cli);

    // The context's shell field must be filled in before the subscriptions are made, since
    // on_switch and on_event print through it.
    cli.shell = cli_shell_alloc(greeting, &cli, pipe, registry, nullptr);
    cli_shell_set_prompt(cli.shell, "matter");
    cli_shell_start(cli.shell);
    MivoStateSub* switch_sub =
        mivo_state_get_subscribe(matter_get_switch_state(cli.matter), nullptr, on_switch, &cli);
    MivoPubSubSubscription* event_sub = mivo_pubsub_subscribe(matter_get_pubsub(cli.matter), on_event, &cli);
    cli_shell_join(cli.shell);
    // Both subscriptions end before the shell is freed. In the other order, a switch change
    // arriving in between would print through a shell that is gone.
    mivo_pubsub_unsubscribe(matter_get_pubsub(cli.matter), event_sub);
    mivo_state_unsubscribe(switch_sub);
    // Teardown runs against the order of set-up: the shell goes before the registry it takes its
    // commands from, and the record is closed last because the pubsub and the switch state belong
    // to it.
    cli_shell_free(cli.shell);
    cli_registry_free(registry);
    mivo_record_close(MATTER_RECORD);
}
