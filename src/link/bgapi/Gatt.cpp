/*
 * Runs a GATT client over the BGAPI command link for one connection at a time, keeping its state
 * in module-wide variables. gattBegin clears the tables and binds a connection, the wanted service
 * UUIDs are added next, and gattDiscoverServices starts a chain. Group-found events fill the
 * service table, each procedure-completed event moves the cursor to the next service's
 * find-information pass, and the last one notifies DRV_DISCOVERY_COMPLETE. Reads, writes and
 * notification enabling are single procedures that share one state variable, and they reach their
 * handlers only after gattInstallHandlers.
 */
#include "Gatt.h"

#include "Bgapi.h"

#include <cstdio>
#include <cstring>

namespace {

// The bound connection, -1 when none; requests and handlers compare against it, so events of any
// other connection are ignored.
int connection = -1;
// Each request except gattWriteCommand moves this away from GATT_IDLE; a refusal, a completion or
// a read value brings it back, and while it is not idle requests return BLED_BUSY.
GattState state = GATT_IDLE;
// Cleared by gattBegin, so wanted UUIDs must be added after it; with none, every found group is
// dropped and discovery completes with no services.
UuidEntry wanted[GATT_MAX_SERVICES];
int wantedCount = 0;
// Discovered services in the order found, capped at GATT_MAX_SERVICES; later matches are dropped.
GattService services[GATT_MAX_SERVICES];
int serviceCount = 0;
// Index of the service whose characteristics are being found; each find-information completion
// advances it.
int cursor = 0;
// Set by a characteristic declaration: the next attribute found is taken as that characteristic's
// value.
bool declarationPending = false;
uint16_t pendingDeclaration = 0;
// Points into services, so a descriptor found after a value attribute can be given to the
// characteristic just added; reset whenever the tables are rebuilt.
GattCharacteristic* lastAdded = nullptr;

void clearTables()
{
    // The connection is left as it is; gattBegin and gattReset set it afterwards.
    state = GATT_IDLE;
    wantedCount = 0;
    serviceCount = 0;
    std::memset(services, 0, sizeof services);
    cursor = 0;
    declarationPending = false;
    pendingDeclaration = 0;
    lastAdded = nullptr;
}

bool isUuid16(const uint8_t* uuid, int length, uint16_t value)
{
    // Example: {0x28, 0x03} with length 2 matches 0x2803; any other length never matches.
    return length == 2 && uuid[0] == (value >> 8) && uuid[1] == (value & 0xFF);
}

// A UUID parameter of an event: least significant byte first on the wire,
// kept most significant first.
UuidEntry readUuid(BgapiReader& r)
{
    uint8_t length = 0;
    const uint8_t* wire = r.array(&length);
    UuidEntry u;
    // Example: wire bytes {0x03, 0x28} are kept as {0x28, 0x03} with length 2.
    u.length = uuidFromWire(wire, length, u.uuid);
    return u;
}

// Common checks of the attribute procedures.
int checkCharacteristic(const GattCharacteristic* c, uint16_t handle)
{
    // The order decides the code: a missing characteristic or handle is BLED_INVALID before a
    // missing link, and a characteristic found on an earlier connection is BLED_NOT_READY even
    // while a new one is up.
    if (!c || handle == 0)
        return BLED_INVALID;
    if (connection < 0 || c->connection != connection)
        return BLED_NOT_READY;
    if (state != GATT_IDLE)
        return BLED_BUSY;
    return BLED_OK;
}

// Reads the attribute of the characteristic at handle, in the given state.
int readHandle(const GattCharacteristic* c, uint16_t handle, GattState reading)
{
    const int check = checkCharacteristic(c, handle);
    if (check != BLED_OK)
        return check;
    // Set before the send; the response and completion handlers end the read only while the state
    // names it.
    state = reading;
    bgapiSend(BGAPI_CMD_ATTCLIENT_READ_BY_HANDLE, connection, handle);
    return BLED_OK;
}

// A write of the characteristic's value: at most 255 bytes, and data when any.
int checkValueWrite(const GattCharacteristic* c, const uint8_t* data, int length)
{
    const int check = checkCharacteristic(c, c ? c->valueHandle : 0);
    if (check != BLED_OK)
        return check;
    // Length 0 is accepted with null data; 1 to 255 bytes need a buffer.
    if (length < 0 || length > 255 || (length > 0 && !data))
        return BLED_INVALID;
    return BLED_OK;
}

// Finds the characteristics of the service at the cursor, or ends discovery.
void nextStep()
{
    // A service whose range holds only its declaration, e.g. start 0x0010 and end 0x0010, has
    // nothing to search and is skipped.
    while (cursor < serviceCount && services[cursor].start >= services[cursor].end)
        ++cursor; // nothing but the service declaration
    if (cursor < serviceCount) {
        declarationPending = false;
        // The range begins after the service declaration; the completion of this search advances
        // the cursor and calls back here.
        bgapiSend(BGAPI_CMD_ATTCLIENT_FIND_INFORMATION, connection, services[cursor].start + 1, services[cursor].end);
        return;
    }
    // Also reached at once when no service matched.
    state = GATT_IDLE;
    driverNotify(DRV_DISCOVERY_COMPLETE, nullptr);
}

// A request the stack refused: the procedure it was to start (either of
// the two states) never started, and the driver hears the error.
void requestRefused(const uint8_t* p, size_t n, GattState procedure, GattState alsoProcedure, int error)
{
    const uint16_t result = bgapiResult(p, n, true);
    // Zero means the stack accepted the request; the procedure goes on and its completion ends it.
    if (result == 0)
        return;
    // Only the named procedure is cleared, so a refusal met while another procedure holds the
    // state leaves that one running.
    if (state == procedure || state == alsoProcedure)
        state = GATT_IDLE;
    driverReportError(error, result);
}

void onReadByGroupTypeResponse(const uint8_t* p, size_t n)
{
    requestRefused(p, n, GATT_DISCOVERING_SERVICES, GATT_DISCOVERING_SERVICES, 11);
}

void onFindInformationResponse(const uint8_t* p, size_t n)
{
    requestRefused(p, n, GATT_DISCOVERING_CHARACTERISTICS, GATT_DISCOVERING_CHARACTERISTICS, 11);
}

void onReadByHandleResponse(const uint8_t* p, size_t n)
{
    // One response command serves both the value read and the declaration read.
    requestRefused(p, n, GATT_READING_VALUE, GATT_READING_DECLARATION, 13);
}

void onAttributeWriteResponse(const uint8_t* p, size_t n)
{
    const uint16_t result = bgapiResult(p, n, true);
    if (result == 0)
        return;
    // Notification enabling and value writes use the same write command; the state picks the stage
    // the error is reported under.
    const bool enabling = state == GATT_ENABLING_NOTIFICATION;
    if (enabling || state == GATT_WRITING)
        state = GATT_IDLE;
    driverReportError(enabling ? 10 : 14, result);
}

// A write without response holds no state, so nothing is reset here.
void onWriteCommandResponse(const uint8_t* p, size_t n) { driverReportFailure(15, bgapiResult(p, n, true)); }

void onGroupFound(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    const int conn = r.u8();
    const uint16_t start = r.u16();
    const uint16_t end = r.u16();
    const UuidEntry found = readUuid(r);
    // Groups of another connection, outside service discovery, or with nothing wanted are ignored.
    if (conn != connection || wantedCount == 0 || state != GATT_DISCOVERING_SERVICES)
        return;
    bool keep = false;
    // The first wanted entry that matches keeps the group; a wanted length of 0 keeps every group.
    for (int i = 0; i < wantedCount && !keep; ++i)
        keep = uuidMatches(found.uuid, found.length, wanted[i].uuid, wanted[i].length);
    if (!keep || serviceCount >= GATT_MAX_SERVICES)
        return;
    GattService& s = services[serviceCount++];
    // Cleared so characteristicCount starts at 0 for the find-information pass.
    std::memset(&s, 0, sizeof s);
    s.start = start;
    s.end = end;
    std::memcpy(s.uuid, found.uuid, sizeof found.uuid);
    s.uuidLength = found.length;
}

void onFindInformationFound(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    const int conn = r.u8();
    const uint16_t handle = r.u16();
    const UuidEntry found = readUuid(r);
    if (conn != connection || state != GATT_DISCOVERING_CHARACTERISTICS || cursor >= serviceCount)
        return;
    if (isUuid16(found.uuid, found.length, 0x2803)) {
        declarationPending = true;
        pendingDeclaration = handle;
        return;
    }
    // A client configuration descriptor belongs to the characteristic added last; its handle is
    // what gattEnableNotification writes.
    if (isUuid16(found.uuid, found.length, 0x2902) && lastAdded)
        lastAdded->configHandle = handle;
    // Any other attribute not right after a declaration is skipped.
    if (!declarationPending)
        return;
    GattService& s = services[cursor];
    declarationPending = false;
    // The pending declaration is consumed even when the table is full, so the next attribute is
    // not taken as a value.
    if (s.characteristicCount >= GATT_MAX_CHARACTERISTICS)
        return;
    GattCharacteristic& c = s.characteristics[s.characteristicCount++];
    c.connection = static_cast<uint8_t>(conn);
    c.valueHandle = handle;
    // A characteristic starts without a descriptor; gattEnableNotification refuses it with
    // BLED_INVALID until one is found.
    c.configHandle = 0;
    c.declarationHandle = pendingDeclaration;
    pendingDeclaration = 0;
    std::memcpy(c.uuid, found.uuid, sizeof found.uuid);
    c.uuidLength = found.length;
    lastAdded = &c;
}

void onProcedureCompleted(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    const int conn = r.u8();
    const uint16_t result = r.u16();
    const uint16_t handle = r.u16();
    if (conn != connection)
        return;
    // A one-step procedure's end: the error, else the handle it acted on.
    auto endOneStep = [&](int error, int notification) {
        state = GATT_IDLE;
        if (result != 0) {
            driverReportError(error, result);
            return;
        }
        const DriverHandle h{handle};
        driverNotify(notification, &h);
    };
    // Every completion, error or not, ends the procedure: a client left busy
    // would refuse every later request, sentence writes included.
    switch (state) {
    case GATT_DISCOVERING_SERVICES:
    case GATT_DISCOVERING_CHARACTERISTICS:
        // A failed discovery step ends the whole discovery; services found so far stay in the
        // table.
        if (result != 0) {
            state = GATT_IDLE;
            driverReportError(4, result);
            return;
        }
        // The end of service discovery starts the characteristic pass at the first service; each
        // later completion means one service's pass is done.
        if (state == GATT_DISCOVERING_SERVICES) {
            state = GATT_DISCOVERING_CHARACTERISTICS;
            cursor = 0;
        } else {
            ++cursor;
        }
        nextStep();
        return;
    case GATT_ENABLING_NOTIFICATION:
        endOneStep(10, DRV_NOTIFICATION_ENABLED);
        return;
    case GATT_WRITING:
        endOneStep(14, DRV_VALUE_WRITTEN);
        return;
    case GATT_READING_VALUE:
    case GATT_READING_DECLARATION:
        // The value itself comes through onAttributeValue; this completion ends the read and
        // passes its result to driverReportFailure.
        state = GATT_IDLE;
        driverReportFailure(13, result);
        return;
    default:
        // A completion with no procedure running changes no state.
        driverReportFailure(9, result);
        return;
    }
}

void onAttributeValue(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    const int conn = r.u8();
    const uint16_t handle = r.u16();
    const uint8_t type = r.u8();
    uint8_t length = 0;
    const uint8_t* data = r.array(&length);
    if (conn != connection)
        return;
    const DriverValue v{handle, data, length};
    // Type 0 answers a read and type 1 is a notification; other types are dropped. A declaration
    // read keeps its state here.
    if (type == 0) {
        if (state == GATT_READING_VALUE)
            state = GATT_IDLE;
        driverNotify(DRV_VALUE_READ, &v);
    } else if (type == 1) {
        driverNotify(DRV_VALUE_NOTIFIED, &v);
    }
}

} // namespace

bool uuidMatches(const uint8_t* a, int lengthA, const uint8_t* b, int lengthB)
{
    // A length of 0 on either side matches anything.
    if (lengthA == 0 || lengthB == 0)
        return true;
    // A short UUID never matches a long one by its first bytes.
    return lengthA == lengthB && std::memcmp(a, b, static_cast<size_t>(lengthA)) == 0;
}

uint8_t uuidFromWire(const uint8_t* wire, int length, uint8_t out[16])
{
    std::memset(out, 0, 16);
    // More than 16 wire bytes keep only the last 16, reversed; a negative length copies nothing
    // and returns 0.
    const int k = length < 16 ? length : 16;
    for (int i = 0; i < k; ++i)
        out[i] = wire[length - 1 - i];
    return static_cast<uint8_t>(k < 0 ? 0 : k);
}

void gattBegin(int conn)
{
    // Clears the wanted list too, so wanted services are added after this call.
    clearTables();
    connection = conn;
}

void gattReset()
{
    clearTables();
    // With connection -1 every request returns BLED_NOT_READY and every event is ignored.
    connection = -1;
}

void gattAddWantedService(const UuidEntry& entry)
{
    if (wantedCount < GATT_MAX_SERVICES)
        wanted[wantedCount++] = entry;
}

int gattDiscoverServices()
{
    if (connection < 0)
        return BLED_NOT_READY;
    if (state != GATT_IDLE)
        return BLED_BUSY;
    state = GATT_DISCOVERING_SERVICES;
    // A new discovery drops the earlier services; lastAdded is cleared so no descriptor lands in a
    // discarded entry.
    serviceCount = 0;
    lastAdded = nullptr;
    // The primary service type, least significant byte first as the wire carries it.
    static const uint8_t primaryService[2] = {0x00, 0x28};
    // Handles 0x0001 to 0xFFFF span the whole attribute table.
    bgapiSend(BGAPI_CMD_ATTCLIENT_READ_BY_GROUP_TYPE, connection, 0x0001, 0xFFFF, 2, primaryService);
    return BLED_OK;
}

const GattService* gattFindService(const UuidEntry& entry)
{
    // The first service that matches is returned; an entry of length 0 returns the first service.
    for (int i = 0; i < serviceCount; ++i)
        if (uuidMatches(services[i].uuid, services[i].uuidLength, entry.uuid, entry.length))
            return &services[i];
    return nullptr;
}

const GattCharacteristic* gattFindCharacteristic(const GattService* service, const UuidEntry& entry)
{
    if (!service)
        return nullptr;
    for (int i = 0; i < service->characteristicCount; ++i) {
        const GattCharacteristic& c = service->characteristics[i];
        if (uuidMatches(c.uuid, c.uuidLength, entry.uuid, entry.length))
            return &c;
    }
    return nullptr;
}

int gattEnableNotification(const GattCharacteristic* c)
{
    const int check = checkCharacteristic(c, c ? c->configHandle : 0);
    if (check != BLED_OK)
        return check;
    state = GATT_ENABLING_NOTIFICATION;
    // The client configuration value with bit 0 set, least significant byte first, which turns
    // notifications on.
    static const uint8_t enable[2] = {0x01, 0x00};
    bgapiSend(BGAPI_CMD_ATTCLIENT_ATTRIBUTE_WRITE, connection, c->configHandle, 2, enable);
    return BLED_OK;
}

int gattReadValue(const GattCharacteristic* c)
{
    return readHandle(c, c ? c->valueHandle : 0, GATT_READING_VALUE);
}

int gattWriteCommand(const GattCharacteristic* c, const uint8_t* data, int length)
{
    // The client must still be idle, though this write sets no state itself.
    const int check = checkValueWrite(c, data, length);
    if (check != BLED_OK)
        return check;
    // A write without response is no procedure: the state stays.
    bgapiSend(BGAPI_CMD_ATTCLIENT_WRITE_COMMAND, connection, c->valueHandle, length, data);
    return BLED_OK;
}

int gattWrite(const GattCharacteristic* c, const uint8_t* data, int length)
{
    const int check = checkValueWrite(c, data, length);
    if (check != BLED_OK)
        return check;
    // Cleared by the completion or by a refused write response.
    state = GATT_WRITING;
    bgapiSend(BGAPI_CMD_ATTCLIENT_ATTRIBUTE_WRITE, connection, c->valueHandle, length, data);
    return BLED_OK;
}

int gattReadDeclaration(const GattCharacteristic* c)
{
    return readHandle(c, c ? c->declarationHandle : 0, GATT_READING_DECLARATION);
}

GattState gattState() { return state; }
int gattConnection() { return connection; }
int gattServiceCount() { return serviceCount; }
const GattService* gattServiceAt(int index)
{
    // Points into the table, whose contents change with the next discovery, gattBegin or
    // gattReset.
    return index >= 0 && index < serviceCount ? &services[index] : nullptr;
}

void gattInstallHandlers()
{
    // Without these registrations no response or event reaches the client, and a started procedure
    // would stay running.
    bgapiSetHandler(BGAPI_RSP_ATTCLIENT_READ_BY_GROUP_TYPE, onReadByGroupTypeResponse);
    bgapiSetHandler(BGAPI_RSP_ATTCLIENT_FIND_INFORMATION, onFindInformationResponse);
    bgapiSetHandler(BGAPI_RSP_ATTCLIENT_READ_BY_HANDLE, onReadByHandleResponse);
    bgapiSetHandler(BGAPI_RSP_ATTCLIENT_ATTRIBUTE_WRITE, onAttributeWriteResponse);
    bgapiSetHandler(BGAPI_RSP_ATTCLIENT_WRITE_COMMAND, onWriteCommandResponse);
    bgapiSetHandler(BGAPI_EVT_ATTCLIENT_GROUP_FOUND, onGroupFound);
    bgapiSetHandler(BGAPI_EVT_ATTCLIENT_FIND_INFORMATION_FOUND, onFindInformationFound);
    bgapiSetHandler(BGAPI_EVT_ATTCLIENT_PROCEDURE_COMPLETED, onProcedureCompleted);
    bgapiSetHandler(BGAPI_EVT_ATTCLIENT_ATTRIBUTE_VALUE, onAttributeValue);
}

AdvertSummary parseAdvertisement(const uint8_t* data, size_t length)
{
    AdvertSummary s;
    // Fields absent from the data stay zero with their presence bit clear.
    std::memset(&s, 0, sizeof s);
    if (!data)
        return s;
    size_t pos = 0;
    while (pos < length) {
        // Each structure is a length byte, a type byte and length-1 body bytes. Example: {0x02,
        // 0x01, 0x06} gives l 2, type 0x01, body {0x06}, and the next structure starts 3 bytes on.
        const size_t l = data[pos];
        // A zero length ends the data; a structure that does not fit is
        // corrupt, and nothing after it can be trusted.
        if (l == 0 || pos + 1 + l > length)
            break;
        const uint8_t type = data[pos + 1];
        const uint8_t* body = data + pos + 2;
        const size_t n = l - 1;
        switch (type) {
        case 0x01:
            if (n >= 1) {
                s.flags = body[0];
                s.presence |= ADVERT_FLAGS;
            }
            break;
        case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: {
            // A list may hold several UUIDs: keep its first; a shorter UUID
            // never replaces a longer one found before.
            const size_t size = type <= 0x03 ? 2 : type <= 0x05 ? 4 : 16;
            if (n < size || ((s.presence & ADVERT_SERVICE_UUID) && s.uuidLength > size))
                break;
            std::memset(s.uuid, 0, sizeof s.uuid);
            for (size_t i = 0; i < size; ++i)
                s.uuid[15 - i] = body[i];
            s.uuidLength = static_cast<uint8_t>(size);
            s.presence |= ADVERT_SERVICE_UUID;
            break;
        }
        case 0x08: case 0x09: {
            // Shortened and complete names are treated alike; at most 29 bytes are copied into the
            // cleared name.
            const size_t k = n < 29 ? n : 29;
            std::memset(s.name, 0, sizeof s.name);
            std::memcpy(s.name, body, k);
            s.presence |= ADVERT_NAME;
            break;
        }
        case 0xFF:
            // Only exactly 6 body bytes count; the first two are skipped and the next four read
            // least significant first, so body bytes 2 to 5 of {0x01, 0x00, 0x00, 0x00} give 1.
            if (l == 7) {
                s.value = static_cast<uint32_t>(body[2]) | static_cast<uint32_t>(body[3]) << 8
                    | static_cast<uint32_t>(body[4]) << 16 | static_cast<uint32_t>(body[5]) << 24;
                s.presence |= ADVERT_VALUE;
            }
            break;
        default:
            // Unknown types are printed and then skipped by their length.
            std::printf("unsupported: (type = 0x%02x, len = %d) ", type, static_cast<int>(l));
            break;
        }
        pos += l + 1;
    }
    return s;
}
