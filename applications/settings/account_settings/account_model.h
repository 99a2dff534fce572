/* The MQTT service's account side as the Account settings app sees it: three states, the link PIN
 * with its time-out, the session's e-mail, and unlinking. */
#pragma once

#include <cstdint>
#include <ctime>

#include "mivo/core/string.h"

typedef enum : uint8_t {
    AccountModelStateNotConnected = 0,
    AccountModelStateConnectedNotLinked = 1,
    AccountModelStateConnectedLinked = 2,
} AccountModelState;

typedef enum : uint8_t {
    AccountModelEventStateChange = 0,
    AccountModelEventPinGot = 1,
    AccountModelEventPinTimeout = 2,
    AccountModelEventLinkDone = 3,
    AccountModelEventUnlinked = 4,
} AccountModelEvent;

/* Runs on the MQTT thread or the timer thread; only posts. `pin` is valid during the call. */
typedef void (*AccountModelEventCallback)(AccountModelEvent event, const char* pin, time_t valid_until,
    void* context);
typedef struct AccountModel AccountModel;

/* A PIN must arrive this long after the request. */
#define ACCOUNT_MODEL_PIN_TIMEOUT_MS 3000u

AccountModel* account_model_alloc(void);
/* Unsubscribes first: no callback runs once this returns. */
void account_model_free(AccountModel* model);
void account_model_set_callback(AccountModel* model, AccountModelEventCallback callback, void* context);
AccountModelState account_model_get_state(AccountModel* model);
bool account_model_is_linked(AccountModel* model);
void account_model_get_email(AccountModel* model, MivoString* out);
void account_model_request_link_pin(AccountModel* model);
/* Blocks until the MQTT thread has unlinked. */
void account_model_unlink(AccountModel* model);
