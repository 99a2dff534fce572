/* "date [timestamp]" and "timezone [zone]": the clock and the zone of local time.
 *
 * The RTC keeps UTC. A timestamp given to "date" is read with one rule: an offset in it ("Z",
 * "+02:00") says what it is relative to, and without one it is UTC. The time is always printed
 * back as local time with its offset, so the printed text set again gives the same moment. */
#include <cstdio>
#include <string>

#include "cli/board/cli_board.h"
#include "cli/cli_args.h"
#include "datetime/datetime.h"
#include "mivo/core/record.h"
#include "mivo_hal_rtc.h"
#include "time_service.h"

namespace {

/* The timestamp as UTC: with its own offset, or as UTC when it carries none. */
bool parse_utc(const char* text, DateTime* out) {
    if(datetime_parse_timestamp(text, out)) return true;
    const std::string as_utc = std::string(text) + "Z";
    return datetime_parse_timestamp(as_utc.c_str(), out);
}

void print_local_time(Time* time, const char* prefix) {
    const LocalTime local = time_get_local_time(time);
    char text[DATETIME_TIMESTAMP_TEXT_SIZE];
    datetime_format_timestamp(&local, text);
    printf("%s%s\r\n", prefix, text);
}

} // namespace

void cli_command_date(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    auto* time = static_cast<Time*>(mivo_record_open(TIME_RECORD));
    MivoString* word = mivo_string_alloc();
    if(!args_read_string_and_trim(args, word)) {
        print_local_time(time, "");
    } else {
        DateTime utc = {};
        if(!parse_utc(mivo_string_get_cstr(word), &utc)) {
            printf("Invalid datetime format, use ISO 8601 timestamp\r\n");
            printf("A timestamp without an offset is taken as UTC.\r\n");
        } else {
            const DateTimeMs value = {utc, 0};
            mivo_hal_rtc_set_datetime(&value);
            print_local_time(time, "New datetime is: ");
        }
    }
    mivo_string_free(word);
    mivo_record_close(TIME_RECORD);
}

void cli_command_timezone(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    auto* time = static_cast<Time*>(mivo_record_open(TIME_RECORD));
    TimeSettings settings = {};
    time_get_settings(time, &settings);
    MivoString* word = mivo_string_alloc();
    utz_zone_t zone = {};
    if(!args_read_string_and_trim(args, word)) {
        printf("%s\r\n", settings.timezone.name);
    } else if(utz_get_zone_by_name(mivo_string_get_cstr(word), &zone)) {
        settings.timezone = zone;
        if(time_set_settings(time, &settings)) {
            printf("Timezone set OK, new timezone: %s\r\n", zone.name);
        } else {
            printf("Error saving timezone\r\n");
        }
    } else {
        printf("Invalid timezone. Possible values:\r\n");
        for(const char* name = utz_next_zone_name(nullptr); name; name = utz_next_zone_name(name)) {
            printf("%s\r\n", name);
        }
    }
    mivo_string_free(word);
    mivo_record_close(TIME_RECORD);
}
