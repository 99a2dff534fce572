/* A booted kernel with the hardware layer's vectors, pins and DMA pool, on fresh board models. */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>

#include "board/usart.h"
#include "hal_test.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"

class SerialTest : public hal_test::HalTest {
protected:
    /* What the far end of a port has received so far. */
    static std::string peer_read(SimUsartId id) {
        std::string text;
        char chunk[4096];
        ssize_t got;
        while((got = recv(sim_usart_peer_socket(id), chunk, sizeof(chunk), MSG_DONTWAIT)) > 0) {
            text.append(chunk, size_t(got));
        }
        return text;
    }
};
