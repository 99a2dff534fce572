/*
 * The far end of the USB-C cable: a USB Power Delivery source (a charger) at message level,
 * talking to the board's UCPD1 model.
 *
 * Attached, it shows its Rp on CC1 or CC2 and offers its power data objects (fixed supplies and
 * programmable ranges) in Source_Capabilities as soon as the sink listens, again after every
 * hard reset and soft reset. It answers every message with GoodCRC, a valid Request with Accept
 * then PS_RDY (or with what a test asked for: Reject, Wait, a hard reset, silence). A programmable contract that sees no request for 15 s ends in a hard reset, as a
 * real source's does; the check runs whenever the simulated world looks at the source (the
 * charger's readings, the sink's messages).
 *
 * What the sink said and agreed is recorded for tests. All functions may be called from any
 * host thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "power/ucpd.h"

constexpr size_t SimPdSourceMaxObjects = 7;
constexpr uint32_t SimPdSourcePpsTimeoutMs = 15000;

typedef struct {
    bool is_pps;     /* a programmable range; else a fixed supply (min_mv == max_mv) */
    uint32_t min_mv;
    uint32_t max_mv;
    uint32_t max_ma;
} SimPdSourceObject;

typedef struct {
    SimPdSourceObject objects[SimPdSourceMaxObjects];
    size_t count;        /* 0: a plain Type-C source without PD */
    uint8_t rp_vstate;   /* SimUcpdVstateDefault, 1A5 or 3A0 */
    uint8_t revision;    /* header revision field: 1 = PD 2.0, 2 = PD 3.0 */
} SimPdSourceProfile;

typedef enum {
    SimPdAnswerAccept = 0, /* Accept, then PS_RDY (invalid requests are always rejected) */
    SimPdAnswerReject = 1,
    SimPdAnswerWait = 2,
    SimPdAnswerHardReset = 3,
    SimPdAnswerSilence = 4, /* GoodCRC only */
} SimPdAnswer;

typedef struct {
    uint8_t position;  /* object position asked for, 1-based */
    bool is_pps;
    uint32_t mv;       /* PPS: the output voltage asked for; fixed: the object's voltage */
    uint32_t ma;       /* operating current */
    uint32_t max_ma;   /* fixed: maximum operating current */
    uint32_t tick;     /* kernel tick of the request */
    SimPdAnswer answer;
} SimPdRequest;

typedef struct {
    bool attached;
    uint8_t cc_line;            /* 1 or 2 while attached */
    bool contract;              /* an explicit contract is in force */
    SimPdRequest agreed;        /* the request of that contract */
    uint32_t vbus_mv;           /* 0 detached, else 5000 or the contract's voltage */
    uint32_t hard_resets_received;
    uint32_t soft_resets_accepted;
    uint32_t capabilities_sent;
    uint32_t goodcrc_received;  /* the sink's acknowledgements of this source's messages */
    uint32_t messages_ignored;  /* messages of the sink this source has no answer for */
} SimPdSourceStatus;

/* The default: 5 V 3 A and 9 V 3 A fixed, Rp 3.0 A, PD 3.0. */
void sim_pd_source_default_profile(SimPdSourceProfile* profile);
/* Takes effect at the next attach or reset of the source. */
void sim_pd_source_set_profile(const SimPdSourceProfile* profile);

/* pre: cc_line 1 or 2. Replaces an attachment on the other line. */
void sim_pd_source_attach(uint8_t cc_line);
void sim_pd_source_detach(void);

void sim_pd_source_send_hard_reset(void);
void sim_pd_source_send_soft_reset(void);
/* Any message, as raw header and objects (the header's object count is taken as given). */
void sim_pd_source_send_raw(uint16_t header, const uint32_t* objects, size_t count);
/* A header of this source (source, DFP, its revision and next message id). */
uint16_t sim_pd_source_header(uint8_t type, size_t object_count, bool extended);

/* The next `count` valid requests get `answer` instead of Accept. */
void sim_pd_source_answer_next_requests(SimPdAnswer answer, uint32_t count);
/* Every valid request for object `position` (1-based) gets `answer`, after the next-requests
 * rule above is used up; Accept clears the rule. */
void sim_pd_source_answer_object(uint8_t position, SimPdAnswer answer);

void sim_pd_source_status(SimPdSourceStatus* status);
/* Requests so far, oldest first; returns how many were copied. */
size_t sim_pd_source_requests(SimPdRequest* out, size_t capacity);
size_t sim_pd_source_request_count(void);
/* Control and data message types the sink sent, in order (GoodCRC left out); bit 7 set for a
 * data message. Returns how many were copied. */
size_t sim_pd_source_sink_messages(uint8_t* out, size_t capacity);

/* Detached, default profile, records cleared. */
void sim_pd_source_reset(void);
/* The voltage on VBUS now (0 when detached): what the charger sees. Runs the source's timers. */
uint32_t sim_pd_source_vbus_mv(void);
