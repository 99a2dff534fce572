/* Peripheral bus clocks: one value per peripheral, grouped by the register that holds its enable
 * and reset bits. The group markers have no bit. */
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    MivoHalBusAHB1_GRP1 = 0,
    MivoHalBusSRAM1 = 14,
    MivoHalBusAHB2_GRP1 = 15,
    MivoHalBusGPIOA = 16,
    MivoHalBusGPIOB,
    MivoHalBusGPIOC,
    MivoHalBusGPIOD,
    MivoHalBusGPIOE,
    MivoHalBusGPIOF,
    MivoHalBusGPIOG,
    MivoHalBusGPIOH,
    MivoHalBusGPIOI,
    MivoHalBusGPIOJ = 25,
    MivoHalBusOTG_HS = 28,
    MivoHalBusUSBPHY = 30,
    MivoHalBusRNG = 31,
    MivoHalBusSDMMC1 = 35,
    MivoHalBusSRAM3 = 38,
    MivoHalBusAHB3_GRP1 = 39,
    MivoHalBusPWR = 41,
    MivoHalBusAHB2_GRP2 = 48,
    MivoHalBusOCTOSPI1 = 50,
    MivoHalBusAPB1_GRP1 = 54,
    MivoHalBusTIM5 = 58,
    MivoHalBusSPI2 = 62,
    MivoHalBusUSART2 = 63,
    MivoHalBusUSART3 = 64,
    MivoHalBusUART4 = 65,
    MivoHalBusUART5 = 66,
    MivoHalBusI2C1 = 67,
    MivoHalBusUSART6 = 70,
    MivoHalBusAPB1_GRP2 = 71,
    MivoHalBusUCPD1 = 75,
    MivoHalBusAPB2_GRP1 = 78,
    MivoHalBusSPI1 = 80,
    MivoHalBusTIM8 = 81,
    MivoHalBusUSART1 = 82,
    MivoHalBusSAI1 = 86,
    MivoHalBusAPB3_GRP1 = 88,
    MivoHalBusSYSCFG = 89,
    MivoHalBusRTCAPB = 99,
    MivoHalBusMAX = 100,
} MivoHalBus;

/* Every APB peripheral in reset with its clock off; AHB left as it is. */
void mivo_hal_bus_init_early(void);
/* Every APB clock on and every reset released (before jumping to another image). */
void mivo_hal_bus_deinit_early(void);

/* pre (all): bus < MivoHalBusMAX. */
void mivo_hal_bus_enable(MivoHalBus bus);
void mivo_hal_bus_disable(MivoHalBus bus);
void mivo_hal_bus_reset(MivoHalBus bus);
bool mivo_hal_bus_is_enabled(MivoHalBus bus);
