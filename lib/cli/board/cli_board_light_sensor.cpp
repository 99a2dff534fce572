/* "light_sensor": the sensor's two raw channels and its lux value, read through its driver,
 * which takes the shared I2C bus for each transfer. */
#include <cstdio>

#include "cli/board/cli_board.h"
#include "mivo_hal_light_sensor.h"

void cli_command_light_sensor(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    MivoHalI2cBusHandle* bus = &mivo_hal_i2c_handle_1;
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0;
    if(!mivo_hal_light_sensor_read_raw(bus, MivoHalLightSensorLightWavelengthVisible, &data0) ||
        !mivo_hal_light_sensor_read_raw(bus, MivoHalLightSensorLightWavelength840nm, &data1) ||
        !mivo_hal_light_sensor_read_lux(bus, &lux)) {
        printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    printf("data0: %d\r\n", data0);
    printf("data1: %d\r\n", data1);
    printf("lux  : %.2f\r\n", double(lux));
}
