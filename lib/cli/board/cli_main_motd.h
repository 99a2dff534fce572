/* The device's greeting for a shell session: a coloured banner with a welcome line, then the
 * firmware version (left out without a version record). Every network or local transport of the
 * shell shows this one; it runs on the shell thread, whose stdout is the session's pipe. */
#pragma once

void cli_main_motd(void* context);
