/* The wire formats of the channel Ble: the 14-byte frame header and the characteristic pack that
 * service frames carry. Pure functions on byte buffers: no kernel, so the fuzzer takes them as
 * they are. Little-endian throughout. */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kBleFrameHeaderSize = 14;
/* The one limit for frames on the channel, received or sent: header and data together. */
constexpr size_t kBleFrameSizeMax = 1004;
constexpr size_t kBleFrameDataMax = kBleFrameSizeMax - kBleFrameHeaderSize;
constexpr size_t kBleServiceCount = 4;
constexpr size_t kBleCharRecordHeaderSize = 9;
/* No mirrored service has more characteristics than this. */
constexpr uint32_t kBleCharCountMax = 8;

typedef enum : uint8_t {
    BleSystemCommandUnknown = 0,
    BleSystemCommandInit = 1,
    BleSystemCommandDeinit = 2,
    BleSystemCommandEnable = 3,
    BleSystemCommandDisable = 4,
    BleSystemCommandGetStatus = 5,
    BleSystemCommandSetStatus = 6,
    BleSystemCommandForgetPairing = 7,
    BleSystemCommandSetDeviceName = 8,
} BleSystemCommand;

typedef enum : uint8_t {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandDeinit = 2,
    BleServiceCommandRun = 3,
    BleServiceCommandUpdate = 4,
} BleServiceCommandEnum;

typedef enum : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

typedef enum : uint16_t {
    BleServiceIndexDeviceInfo = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
} BleServiceIndex;

typedef struct {
    uint8_t result; /* 1 = success */
    uint8_t command;
    uint16_t service_index;
    uint32_t num;
    uint8_t source;
    uint8_t frame_type;
    uint32_t data_size;
} BleFrameHeader;

/* Writes the header at out[0..13]. */
void ble_frame_header_write(uint8_t* out, const BleFrameHeader* header);
void ble_frame_header_read(const uint8_t* in, BleFrameHeader* header);

/* A received frame: accepted only when 14 + data_size is exactly its length, the length is at
 * most kBleFrameSizeMax, source and type are known, the command lies in its source's range and a
 * service frame names one of the four services. `data` then points at the data area. */
bool ble_frame_parse(const uint8_t* frame, size_t size, BleFrameHeader* header, const uint8_t** data);

/* One record of a characteristic pack. */
typedef struct {
    uint16_t index;     /* the characteristic's position in its service */
    uint16_t data_size;
    uint8_t frame_type; /* Request: a value follows; Response: an acknowledgement */
    uint32_t seq_num;
    const uint8_t* data; /* into the pack */
} BleCharRecord;

/* Walks a pack record by record. ble_char_pack_check first: it says whether the whole pack is
 * well-formed (count at most kBleCharCountMax, every record inside the buffer, a Response without
 * data, a known type, nothing left over). */
typedef struct {
    const uint8_t* data;
    size_t size;
    size_t offset;
    uint32_t remaining;
} BleCharPackReader;

bool ble_char_pack_check(const uint8_t* data, size_t size);
void ble_char_pack_reader_init(BleCharPackReader* reader, const uint8_t* data, size_t size);
bool ble_char_pack_next(BleCharPackReader* reader, BleCharRecord* record);

/* Builds a pack into out (capacity cap): call begin, then add per record; false when it does not
 * fit. The count is patched by each add. */
typedef struct {
    uint8_t* out;
    size_t cap;
    size_t size;
    uint32_t count;
} BleCharPackWriter;

void ble_char_pack_writer_init(BleCharPackWriter* writer, uint8_t* out, size_t cap);
bool ble_char_pack_add(BleCharPackWriter* writer, const BleCharRecord* record);
