/*
 * Telnet's in-band commands on the shell's port. A telnet client opens with option negotiation
 * (IAC DO, IAC WILL, ...) and may send more at any time; none of it is for the shell, whose
 * Ctrl-C is one of the option numbers. Every option is refused (WONT to a DO, DONT to a WILL,
 * nothing to a WONT or DONT, so two sides never loop), subnegotiations and other commands are
 * dropped, IAC IAC is a data byte 255, and the NUL a client sends after a bare CR is dropped.
 */
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct {
    uint8_t state;
    uint8_t verb;  /* the WILL, WONT, DO or DONT whose option byte is due */
    bool after_cr; /* the last data byte was CR */
} CliTelnet;

/* Reads `size` received bytes. What is for the shell goes to `shell` (at most `size` bytes), the
 * refusals the peer is owed to `reply` (at most `size` + 2: an option cut after its verb is
 * answered when its last byte comes). A command cut between two calls is carried over. */
void cli_telnet_read(CliTelnet* telnet, const uint8_t* in, size_t size, uint8_t* shell, size_t* shell_size,
    uint8_t* reply, size_t* reply_size);
