/*
 * Drives a BLED112 dongle through BGAPI messages to find, connect to, pair with and exchange data
 * with one module, using file-level state. BLED112_open must come first: it resets that state,
 * registers driverListener on a small event bus and sends the dongle's setup commands. Bytes from
 * the port reach the installed handlers through bytesIn; the handlers update the scan list and
 * connection state and raise driver events. driverListener chains those events through service
 * discovery, encryption, the status read and notification enabling, and only then sets ready and
 * reports BLED112_CONNECTED. Data writes and module commands are refused until ready, and
 * BLED112_close clears the listeners, disconnects and stops all output.
 */
#include "Bled112.h"

#include "Bgapi.h"
#include "Gatt.h"

#include <cstring>

// Builds a 16-byte UuidEntry in which only the fourth byte, b3, differs, so the service and its
// four characteristics share one base.
#define MODULE_UUID(b3) {{0xBB, 0x46, 0x00, b3, 0x4A, 0x8B, 0xAA, 0x9D, 0xE5, 0x11, 0x9A, 0x19, 0xC6, 0x81, 0xCA, 0x6B}, 16}
const UuidEntry BLED112_SERVICE_UUID = MODULE_UUID(0x01);
const UuidEntry BLED112_NOTIFY_UUID = MODULE_UUID(0x02);
const UuidEntry BLED112_DATA_UUID = MODULE_UUID(0x03);
const UuidEntry BLED112_COMMAND_UUID = MODULE_UUID(0x04);
const UuidEntry BLED112_STATUS_UUID = MODULE_UUID(0x05);
#undef MODULE_UUID

namespace {

// driverAddListener silently drops any listener past this count.
constexpr int kMaxListeners = 8;
// scanAddFilter silently drops any filter past this count.
constexpr int kMaxFilters = 8;
// Marks "no passkey known"; BLED112_clearPin and BLED112_getPasskey return BLED_INVALID while
// passkey holds it. A status value carrying this number is treated the same way.
constexpr uint32_t kNoPasskey = 0xFFFFFFFFu;
// Marks "no bond handle"; onBondingFail deletes a bond only when bondHandle differs from it.
constexpr uint8_t kNoBond = 255;

// Bits of connection_status flags.
constexpr uint8_t kFlagEncrypted = 1u << 1;
// onConnectionStatus takes a connection only when this bit is set, and raises DRV_LINK_ENCRYPTED
// on kFlagEncrypted.
constexpr uint8_t kFlagCompleted = 1u << 2;

// May be empty; userEvent then drops events.
Bled112Callback userCallback;
Bled112Writer portWriter;

// Set by discoveryComplete and cleared by forgetModule. statusRead and notificationEnabled ignore
// their event while the matching pointer is null.
const GattCharacteristic* notifyChar = nullptr;
const GattCharacteristic* dataChar = nullptr;
const GattCharacteristic* commandChar = nullptr;
const GattCharacteristic* statusChar = nullptr;

// Set only by notificationEnabled, after the status read and notification enabling; every user
// data and command call waits on it.
bool ready = false;
bool locked = false;
bool passkeyPending = false;
// True from BLED112_open until DRV_OPENING_COMPLETE arrives, after every leftover connection slot
// has been checked.
bool opening = false;
bool connecting = false;
// The module a connection was asked for.
uint8_t connectingAddress[6] = {};

uint32_t passkey = kNoPasskey;
uint32_t statusWord = 0;
uint32_t moduleValue = 0;

// -1 means no connection. Set by a completed connection status and cleared by onDisconnected or
// resetState. linkConnect refuses while it is held.
int connectionHandle = -1;
uint8_t bondHandle = kNoBond;
// Counts down the connection status events that answer the get-connections query during opening.
uint8_t pendingStatusCount = 0;
// Lets linkDisconnect send at most one disconnection per held connection.
bool disconnectSent = false;

ScanDevice devices[BLED112_MAX_DEVICES];
int deviceCount = 0;
uint16_t nextIndex = 1;
// Increases with each advertisement and never resets on a new scan; it supplies lastSeen for
// least-recent eviction.
uint32_t sightings = 0;
UuidEntry filters[kMaxFilters];
int filterCount = 0;

DriverListener listeners[kMaxListeners];
int listenerCount = 0;

void userEvent(int kind, const void* payload = nullptr)
{
    if (userCallback)
        userCallback(kind, payload);
}

// Clears what belongs to the module behind a connection but keeps connectionHandle, so a new
// connection or a lost link can drop stale characteristics.
void forgetModule()
{
    notifyChar = dataChar = commandChar = statusChar = nullptr;
    ready = false;
    locked = false;
    passkeyPending = false;
}

// Puts every state variable back to its start value. It does not touch userCallback, portWriter or
// the listener list.
void resetState()
{
    forgetModule();
    opening = false;
    connecting = false;
    std::memset(connectingAddress, 0, sizeof connectingAddress);
    passkey = kNoPasskey;
    statusWord = 0;
    moduleValue = 0;
    connectionHandle = -1;
    bondHandle = kNoBond;
    pendingStatusCount = 0;
    disconnectSent = false;
    deviceCount = 0;
    nextIndex = 1;
    sightings = 0;
    filterCount = 0;
}

// Output hook for the BGAPI layer. It writes the first piece, then the second only when that is
// non-empty; with no writer, everything is dropped.
void portOutput(size_t firstLength, const uint8_t* first, size_t secondLength, const uint8_t* second)
{
    if (!portWriter)
        return;
    portWriter(first, firstLength);
    if (secondLength)
        portWriter(second, secondLength);
}

// Handed to the caller as the Bled112Input; the BGAPI receiver dispatches the bytes to the
// handlers set in installHandlers.
void bytesIn(const uint8_t* bytes, size_t count) { bgapiReceive(bytes, count); }

// ---- BGAPI handlers of the link layer

void onGetConnections(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    // The number of connection slots; one connection status event follows for each.
    pendingStatusCount = r.u8();
    // With no connection slot no status follows: the check is over.
    if (pendingStatusCount == 0 && opening)
        driverNotify(DRV_OPENING_COMPLETE, nullptr);
}

// Handles status in three phases: during the opening check it counts leftovers, then it refuses
// unasked connections, and finally it takes or updates the one it waits for.
void onConnectionStatus(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    const uint8_t conn = r.u8();
    const uint8_t flags = r.u8();
    uint8_t address[6];
    r.address(address);
    r.u8(); // address type
    const uint16_t interval = r.u16();
    r.u16(); // time-out
    r.u16(); // latency
    const uint8_t bonding = r.u8();

    // While the count is above zero, every status answers the opening query. With a count of 3,
    // the third status sends DRV_OPENING_COMPLETE.
    if (pendingStatusCount > 0) {
        // A connection left over from an earlier run is ended.
        if (interval != 0 && flags != 0)
            bgapiSend(BGAPI_CMD_CONNECTION_DISCONNECT, conn);
        if (--pendingStatusCount == 0)
            driverNotify(DRV_OPENING_COMPLETE, nullptr);
        return;
    }
    // Once a connection is held, status events for other handles are ignored.
    if (connectionHandle >= 0 && conn != connectionHandle)
        return;
    if ((flags & kFlagCompleted) && connectionHandle < 0
        && !(connecting && std::memcmp(address, connectingAddress, sizeof address) == 0)) {
        // Nobody waits for it: the request was given up as the module
        // answered, or another module answered in place of the one asked
        // for. Taken, it would pair and carry the link behind the user.
        bgapiSend(BGAPI_CMD_CONNECTION_DISCONNECT, conn);
        return;
    }
    if (flags & kFlagCompleted) {
        // Taking the connection clears disconnectSent and the old characteristic pointers before
        // GATT starts over on the new handle. DRV_LINK_CONNECTED then starts service discovery in
        // linkConnected.
        connectionHandle = conn;
        bondHandle = bonding;
        disconnectSent = false;
        forgetModule();
        gattBegin(conn);
        driverNotify(DRV_LINK_CONNECTED, nullptr);
    }
    // The encrypted bit can arrive in the same event as completion; bondHandle is refreshed so
    // that a later bonding failure deletes the right bond.
    if ((flags & kFlagEncrypted) && connectionHandle == conn) {
        bondHandle = bonding;
        driverNotify(DRV_LINK_ENCRYPTED, nullptr);
    }
}

void onDisconnected(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    const uint8_t conn = r.u8();
    // Only the held connection's loss is handled. Clearing the handle lets linkConnect accept a
    // new request.
    if (connectionHandle < 0 || conn != connectionHandle)
        return;
    driverNotify(DRV_LINK_DISCONNECTED, nullptr);
    connectionHandle = -1;
    bondHandle = kNoBond;
    disconnectSent = false;
    gattReset();
}

void onDisconnectResponse(const uint8_t* p, size_t n) { driverReportFailure(0, bgapiResult(p, n, true)); }

// Shared by the scan-parameters and discover responses, both reported as stage 4.
void onScanStepResponse(const uint8_t* p, size_t n) { driverReportFailure(4, bgapiResult(p, n)); }

void onEndProcedureResponse(const uint8_t* p, size_t n)
{
    const uint16_t result = bgapiResult(p, n);
    // Nothing to end is no failure.
    if (result != 0 && result != 0x0181)
        driverReportError(5, result);
}

void onConnectDirectResponse(const uint8_t* p, size_t n)
{
    const uint16_t result = bgapiResult(p, n);
    // A refused request clears connecting, so BLED112_isConnecting turns false and neither cancel
    // nor a second connect waits on it. Success is left to the status event.
    if (result != 0) {
        connecting = false;
        driverReportError(3, result);
    }
}

// Compares the length and all 16 bytes; with no filters, no advertiser ever matches.
bool filterMatches(const uint8_t* uuid, uint8_t length)
{
    for (int i = 0; i < filterCount; ++i)
        if (filters[i].length == length && std::memcmp(filters[i].uuid, uuid, 16) == 0)
            return true;
    return false;
}

ScanDevice* findByAddress(const uint8_t address[6])
{
    for (int i = 0; i < deviceCount; ++i)
        if (std::memcmp(devices[i].address, address, 6) == 0)
            return &devices[i];
    return nullptr;
}

// A record for a new advertiser. When the list is full the advertiser seen
// least recently among those never reported gives its place and its index
// (nobody can hold an index that was never reported).
ScanDevice* newDevice(const uint8_t address[6])
{
    ScanDevice* d = nullptr;
    uint16_t index = 0;
    if (deviceCount < BLED112_MAX_DEVICES) {
        d = &devices[deviceCount++];
        index = nextIndex++;
    } else {
        // When the list is full (255 records), the candidate is the unmatched record with the
        // smallest lastSeen. If all 255 are matched, nullptr is returned and the advertisement is
        // dropped.
        for (int i = 0; i < deviceCount; ++i)
            if (!devices[i].matched && (!d || devices[i].lastSeen < d->lastSeen))
                d = &devices[i];
        if (!d)
            return nullptr;
        index = d->index;
    }
    // Zeroing clears matched, name, value and uuid left by an evicted advertiser; its index is
    // then put back.
    std::memset(d, 0, sizeof *d);
    d->index = index;
    std::memcpy(d->address, address, 6);
    return d;
}

// Updates the sender's record on every advertisement and reports DRV_MODULE_FOUND again on each
// one that matches a filter, not only on the first.
void onScanResponse(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    const int8_t rssi = r.i8();
    r.u8(); // packet type
    uint8_t sender[6];
    r.address(sender);
    const uint8_t addressType = r.u8();
    r.u8(); // bond
    uint8_t length = 0;
    const uint8_t* data = r.array(&length);

    const AdvertSummary s = parseAdvertisement(data, length);
    ScanDevice* d = findByAddress(sender);
    if (!d)
        d = newDevice(sender);
    if (!d)
        return;
    d->rssi = rssi;
    d->addressType = addressType;
    d->lastSeen = ++sightings;
    // A name or value absent from this advertisement keeps the one from an earlier advertisement.
    if (s.presence & ADVERT_NAME)
        std::memcpy(d->name, s.name, sizeof d->name);
    if (s.presence & ADVERT_VALUE)
        d->value = s.value;
    if (!(s.presence & ADVERT_SERVICE_UUID))
        return;
    // The UUID is stored even when it matches no filter.
    std::memcpy(d->uuid, s.uuid, sizeof d->uuid);
    d->uuidLength = s.uuidLength;
    if (!filterMatches(s.uuid, s.uuidLength))
        return;
    d->matched = true;
    DriverModuleFound found;
    // Indices run from 1 to 255 because nextIndex grows only while the list is below 255, so the
    // mask loses nothing.
    found.index = static_cast<uint8_t>(d->index & 0xFF);
    std::memcpy(found.name, d->name, sizeof found.name);
    // Guarantees a terminator even when the copied name fills the field.
    found.name[sizeof found.name - 1] = 0;
    found.value = d->value;
    std::memcpy(found.address, d->address, sizeof found.address);
    driverNotify(DRV_MODULE_FOUND, &found);
}

void onPasskeyRequest(const uint8_t*, size_t) { driverNotify(DRV_PASSKEY_REQUESTED, nullptr); }

void onPasskeyEntryResponse(const uint8_t* p, size_t n) { driverReportFailure(1, bgapiResult(p, n)); }

// Pairing is over and the link would never become ready: a passkey typed
// now would go nowhere, and the connection is ended so that the user can
// connect and pair again.
void pairingFailed()
{
    passkeyPending = false;
    linkDisconnect();
}

// One of three outcomes: delete a stale bond and retry, report a rejected passkey, or report an
// error and end the link.
void onBondingFail(const uint8_t* p, size_t n)
{
    BgapiReader r(p, n);
    const uint8_t handle = r.u8();
    const uint16_t result = r.u16();
    if (connectionHandle < 0 || handle != connectionHandle)
        return;
    if (result == 0x0206 && bondHandle != kNoBond) {
        // A stale bond: drop it and pair again.
        bgapiSend(BGAPI_CMD_SM_DELETE_BONDING, bondHandle);
    } else if (result == 0x0304) {
        // driverListener turns this into BLED112_INCORRECT_PASSKEY and then calls pairingFailed.
        driverNotify(DRV_PASSKEY_REJECTED, nullptr);
    } else {
        driverReportError(1, result);
        pairingFailed();
    }
}

void onDeleteBondingResponse(const uint8_t* p, size_t n)
{
    const uint16_t result = bgapiResult(p, n);
    if (result != 0) {
        driverReportErrorText(1, result, "Bonding delete error.");
        pairingFailed();
        return;
    }
    // The bond is gone: a second failure must not delete it again.
    bondHandle = kNoBond;
    // Restarting encryption on the same connection starts pairing again. It is skipped if the link
    // dropped while the delete was pending.
    if (connectionHandle >= 0)
        bgapiSend(BGAPI_CMD_SM_ENCRYPT_START, connectionHandle, 1);
}

void installHandlers()
{
    // Clearing first drops any handlers left from an earlier run before the GATT handlers are
    // added on top.
    bgapiClearHandlers();
    bgapiSetHandler(BGAPI_RSP_SYSTEM_GET_CONNECTIONS, onGetConnections);
    bgapiSetHandler(BGAPI_EVT_CONNECTION_STATUS, onConnectionStatus);
    bgapiSetHandler(BGAPI_EVT_CONNECTION_DISCONNECTED, onDisconnected);
    bgapiSetHandler(BGAPI_RSP_CONNECTION_DISCONNECT, onDisconnectResponse);
    bgapiSetHandler(BGAPI_RSP_GAP_SET_SCAN_PARAMETERS, onScanStepResponse);
    bgapiSetHandler(BGAPI_RSP_GAP_DISCOVER, onScanStepResponse);
    bgapiSetHandler(BGAPI_RSP_GAP_END_PROCEDURE, onEndProcedureResponse);
    bgapiSetHandler(BGAPI_RSP_GAP_CONNECT_DIRECT, onConnectDirectResponse);
    bgapiSetHandler(BGAPI_EVT_GAP_SCAN_RESPONSE, onScanResponse);
    bgapiSetHandler(BGAPI_EVT_SM_PASSKEY_REQUEST, onPasskeyRequest);
    bgapiSetHandler(BGAPI_RSP_SM_PASSKEY_ENTRY, onPasskeyEntryResponse);
    bgapiSetHandler(BGAPI_EVT_SM_BONDING_FAIL, onBondingFail);
    bgapiSetHandler(BGAPI_RSP_SM_DELETE_BONDING, onDeleteBondingResponse);
    gattInstallHandlers();
}

// ---- the driver listener

void reportDriverError(uint16_t stage, int code, const char* text)
{
    // The code is narrowed to 16 bits, so a negative code such as -1 is reported as 65535.
    driverReportErrorText(stage, static_cast<uint16_t>(code), text);
}

// An encrypted link reads the module's status; later status changes of an
// encrypted link (new parameters) must not start the read again.
void linkEncrypted()
{
    if (ready)
        return;
    // The answer arrives as DRV_VALUE_READ and is handled by statusRead.
    const int rc = gattReadValue(statusChar);
    if (rc != BLED_OK)
        reportDriverError(11, rc, "Parameters reading failed.");
}

void linkConnected()
{
    // The wanted service is registered before discovery starts; the end of discovery arrives as
    // DRV_DISCOVERY_COMPLETE.
    gattAddWantedService(BLED112_SERVICE_UUID);
    const int rc = gattDiscoverServices();
    if (rc != BLED_OK)
        reportDriverError(3, rc, "Services discovery failed.");
}

void discoveryComplete()
{
    const GattService* service = gattFindService(BLED112_SERVICE_UUID);
    notifyChar = gattFindCharacteristic(service, BLED112_NOTIFY_UUID);
    dataChar = gattFindCharacteristic(service, BLED112_DATA_UUID);
    commandChar = gattFindCharacteristic(service, BLED112_COMMAND_UUID);
    statusChar = gattFindCharacteristic(service, BLED112_STATUS_UUID);
    // Encryption starts only after the characteristics are known, so the status read that follows
    // has statusChar to use.
    linkStartEncryption();
}

// The status value: status word, passkey and lock; then notifications on.
void statusRead(const DriverValue* v)
{
    // Expects exactly 13 bytes: bytes 0 to 3 hold the status word and bytes 4 to 7 the passkey,
    // both little-endian, and byte 12 the lock. Passkey bytes 40 E2 01 00 give 0x0001E240, which
    // is 123456.
    if (!v || !statusChar || v->handle != statusChar->valueHandle || v->length != 13 || ready)
        return;
    auto le32 = [&](int at) {
        return static_cast<uint32_t>(v->data[at]) | static_cast<uint32_t>(v->data[at + 1]) << 8
            | static_cast<uint32_t>(v->data[at + 2]) << 16 | static_cast<uint32_t>(v->data[at + 3]) << 24;
    };
    statusWord = le32(0);
    passkey = le32(4);
    locked = v->data[12] != 0;
    // Its confirmation, DRV_NOTIFICATION_ENABLED, leads to notificationEnabled.
    const int rc = gattEnableNotification(notifyChar);
    if (rc != BLED_OK)
        reportDriverError(14, rc, "Notification enabling failed.");
}

// Notifications on: the link is ready for the user.
void notificationEnabled(const DriverHandle* h)
{
    // The confirmation is matched by the notify characteristic's configuration handle.
    if (!notifyChar || !h || h->handle != notifyChar->configHandle || ready)
        return;
    ready = true;
    connecting = false;
    // moduleValue was copied from the scan record when BLED112_connect was called.
    const Bled112Connected c{static_cast<uint8_t>(locked ? 1 : 0), statusWord, moduleValue};
    userEvent(BLED112_CONNECTED, &c);
}

void valueNotified(const DriverValue* v)
{
    // Notified data is passed to the user only once the link is ready.
    if (!ready || !v)
        return;
    const Bled112Data d{v->data, v->length};
    userEvent(BLED112_DATA_RECEIVED, &d);
}

void driverListener(int kind, const void* payload)
{
    switch (kind) {
    case DRV_LINK_DISCONNECTED:
        // The user receives BLED112_DISCONNECTED even for a link that never became ready.
        forgetModule();
        connecting = false;
        userEvent(BLED112_DISCONNECTED);
        break;
    case DRV_LINK_ENCRYPTED:
        linkEncrypted();
        break;
    case DRV_LINK_CONNECTED:
        linkConnected();
        break;
    case DRV_SCAN_STARTED:
        userEvent(BLED112_SCAN_STARTED);
        break;
    case DRV_SCAN_STOPPED:
        userEvent(BLED112_SCAN_STOPPED);
        break;
    case DRV_MODULE_FOUND:
        userEvent(BLED112_DEVICE_FOUND, payload);
        break;
    case DRV_PASSKEY_REQUESTED:
        passkeyPending = true;
        userEvent(BLED112_PASSKEY_REQUESTED);
        break;
    case DRV_PASSKEY_REJECTED:
        userEvent(BLED112_INCORRECT_PASSKEY);
        pairingFailed();
        break;
    case DRV_ERROR:
        userEvent(BLED112_ERROR, payload);
        break;
    case DRV_NOTIFICATION_ENABLED:
        notificationEnabled(static_cast<const DriverHandle*>(payload));
        break;
    case DRV_DISCOVERY_COMPLETE:
        discoveryComplete();
        break;
    case DRV_VALUE_NOTIFIED:
        valueNotified(static_cast<const DriverValue*>(payload));
        break;
    case DRV_VALUE_READ:
        statusRead(static_cast<const DriverValue*>(payload));
        break;
    case DRV_OPENING_COMPLETE:
        // Ends the opening phase.
        opening = false;
        break;
    default:
        break;
    }
}

// Common checks of the module commands.
int commandCheck()
{
    if (!ready || !commandChar)
        return BLED_NOT_READY;
    if (locked)
        return BLED_LOCKED;
    return BLED_OK;
}

int sendModuleCommand(uint8_t command)
{
    const int rc = commandCheck();
    if (rc != BLED_OK)
        return rc;
    // A command is 0xFF followed by one letter; this is why BLED112_setName refuses names that
    // start with 0xFF.
    const uint8_t bytes[2] = {0xFF, command};
    return gattWriteCommand(commandChar, bytes, 2);
}

// Checks only the first six characters. A short string fails at its terminator, which is not a
// digit, so nothing past it is read.
bool sixDigits(const char* digits)
{
    if (!digits)
        return false;
    for (int i = 0; i < 6; ++i)
        if (digits[i] < '0' || digits[i] > '9')
            return false;
    return true;
}

} // namespace

// ---- event bus

void driverAddListener(DriverListener listener)
{
    // A null listener, or one past kMaxListeners, is ignored.
    if (listener && listenerCount < kMaxListeners)
        listeners[listenerCount++] = listener;
}

void driverClearListeners() { listenerCount = 0; }

// The bound is read again on each pass, so clearing the list stops the loop after the current
// listener.
void driverNotify(int kind, const void* payload)
{
    // A listener may clear the list (a close from inside a callback).
    for (int i = 0; i < listenerCount; ++i)
        listeners[i](kind, payload);
}

// The text comes from bledErrorText for the code.
void driverReportError(uint16_t stage, uint16_t code) { driverReportErrorText(stage, code, bledErrorText(code)); }

void driverReportFailure(uint16_t stage, uint16_t result)
{
    // A result of 0 means success and is not reported.
    if (result != 0)
        driverReportError(stage, result);
}

void driverReportErrorText(uint16_t stage, uint16_t code, const char* text)
{
    // The error lives on the stack, so listeners may use the pointer only during the call.
    const DriverError e{stage, code, text};
    driverNotify(DRV_ERROR, &e);
}

// ---- link layer

void linkOpen(Bled112Writer writer, Bled112Input* input)
{
    // The receiver is reset and the handlers installed before output is set and commands are sent,
    // so every response finds its handler. The get-connections query goes last, and its answers
    // drive the opening check.
    portWriter = std::move(writer);
    if (input)
        *input = bytesIn;
    bgapiResetReceiver();
    installHandlers();
    bgapiSetOutput(portOutput);
    bgapiSend(BGAPI_CMD_GAP_END_PROCEDURE);
    bgapiSend(BGAPI_CMD_SM_SET_BONDABLE_MODE, 1);
    bgapiSend(BGAPI_CMD_SM_SET_PARAMETERS, 0, 7, 2); // no MITM, keyboard only
    bgapiSend(BGAPI_CMD_HARDWARE_SET_TXPOWER, 14);
    bgapiSend(BGAPI_CMD_SYSTEM_GET_CONNECTIONS);
}

void linkClose()
{
    // Called from BLED112_close after the listeners are cleared, so the scan-stop and disconnect
    // events reach nobody.
    scanStop();
    scanClearDevices();
    linkDisconnect();
    gattReset();
}

int linkConnect(int index)
{
    // Refused while any connection is held. The index must name a record in the current scan list.
    if (connectionHandle >= 0)
        return BLED_NOT_READY;
    const ScanDevice* d = scanFindDevice(index);
    if (!d)
        return BLED_INVALID;
    bgapiSend(BGAPI_CMD_GAP_CONNECT_DIRECT, d->address, d->addressType, 6, 39, 150, 0);
    return BLED_OK;
}

void linkStartEncryption()
{
    if (connectionHandle < 0)
        return;
    driverNotify(DRV_ENCRYPTION_REQUESTED, nullptr);
    bgapiSend(BGAPI_CMD_SM_ENCRYPT_START, connectionHandle, 1);
}

void linkEnterPasskey(const char* d)
{
    // Turns six ASCII digits into a number: "012345" gives 12345.
    const uint32_t number = static_cast<uint32_t>((d[0] - '0') * 100000 + (d[1] - '0') * 10000
        + (d[2] - '0') * 1000 + (d[3] - '0') * 100 + (d[4] - '0') * 10 + (d[5] - '0'));
    bgapiSend(BGAPI_CMD_SM_PASSKEY_ENTRY, connectionHandle, number);
}

// Sends the disconnection of the held connection, once.
bool linkDisconnect()
{
    if (connectionHandle < 0 || disconnectSent)
        return false;
    // The flag is set before sending, so a second call while the first is unconfirmed returns
    // false.
    disconnectSent = true;
    bgapiSend(BGAPI_CMD_CONNECTION_DISCONNECT, connectionHandle);
    return true;
}

void scanAddFilter(const UuidEntry& entry)
{
    // A duplicate entry is ignored, and one past kMaxFilters is dropped.
    for (int i = 0; i < filterCount; ++i)
        if (filters[i].length == entry.length && std::memcmp(filters[i].uuid, entry.uuid, 16) == 0)
            return;
    if (filterCount < kMaxFilters)
        filters[filterCount++] = entry;
}

void scanStart()
{
    // Each scan starts a fresh list, so an index names one module only.
    deviceCount = 0;
    // Filters and sightings are kept across scans; only the records and the index counter restart.
    nextIndex = 1;
    bgapiSend(BGAPI_CMD_GAP_SET_SCAN_PARAMETERS, 75, 50, 1);
    bgapiSend(BGAPI_CMD_GAP_DISCOVER, 1);
    driverNotify(DRV_SCAN_STARTED, nullptr);
}

void scanStop()
{
    bgapiSend(BGAPI_CMD_GAP_END_PROCEDURE);
    driverNotify(DRV_SCAN_STOPPED, nullptr);
}

// Index 0 never matches, since indices start at 1.
const ScanDevice* scanFindDevice(int index)
{
    for (int i = 0; i < deviceCount; ++i)
        if (devices[i].index == index)
            return &devices[i];
    return nullptr;
}

void scanClearDevices()
{
    // Filters are cleared too, so the next BLED112_startScan adds the service filter again.
    deviceCount = 0;
    filterCount = 0;
}

int scanDeviceCount() { return deviceCount; }
int scanFilterCount() { return filterCount; }
bool BLED112_isOpening() { return opening; }

bool BLED112_isDisconnecting() { return connectionHandle >= 0 && disconnectSent; }

// True only between a sent request and the module's answer; a refused request or a taken
// connection ends it.
bool BLED112_isConnecting() { return connecting && connectionHandle < 0 && !ready; }

int BLED112_cancelConnect()
{
    if (!BLED112_isConnecting())
        return BLED_NOT_READY;
    connecting = false;
    bgapiSend(BGAPI_CMD_GAP_END_PROCEDURE);
    return BLED_OK;
}

// ---- user operations

void BLED112_setEventCallback(Bled112Callback callback) { userCallback = std::move(callback); }

// The user callback is kept, but listeners are replaced so that only driverListener hears the bus.
void BLED112_open(Bled112Writer writer, Bled112Input* input)
{
    // A fresh start, whatever an earlier run left behind.
    resetState();
    gattReset();
    opening = true;
    driverClearListeners();
    driverAddListener(driverListener);
    linkOpen(std::move(writer), input);
}

int BLED112_close()
{
    if (opening)
        driverReportErrorText(0, 0, "Warning: BLED112_close() called while BLED112_open() still in processing.");
    driverClearListeners();
    // Read before linkClose, which sets disconnectSent; resetState then forgets the handle, and
    // the handlers are cleared, so a later disconnected event is not handled.
    const bool sent = connectionHandle >= 0 && !disconnectSent;
    linkClose();
    resetState();
    bgapiClearHandlers();
    // Output is cut only after linkClose, so the end-procedure and disconnect commands are still
    // written.
    bgapiSetOutput(nullptr);
    portWriter = nullptr;
    return sent ? BLED_OK : BLED_NOT_READY;
}

int BLED112_startScan()
{
    if (ready)
        return BLED_NOT_READY;
    // Adding the filter on every scan is harmless, since scanAddFilter ignores duplicates.
    scanAddFilter(BLED112_SERVICE_UUID);
    scanStart();
    return BLED_OK;
}

void BLED112_stopScan() { scanStop(); }

int BLED112_connect(int index)
{
    if (ready)
        return BLED_NOT_READY;
    // The dongle runs one connection procedure at a time and refuses a second
    // one; the refusal would leave the first running unseen, out of reach of
    // the time-out and of a cancel. The new request replaces it.
    if (BLED112_isConnecting() && scanFindDevice(index)) {
        connecting = false;
        bgapiSend(BGAPI_CMD_GAP_END_PROCEDURE);
    }
    const int rc = linkConnect(index);
    // On success the target address is kept so that onConnectionStatus accepts only this module.
    if (rc == BLED_OK) {
        connecting = true;
        const ScanDevice* d = scanFindDevice(index);
        moduleValue = d ? d->value : 0;
        if (d)
            std::memcpy(connectingAddress, d->address, sizeof connectingAddress);
    }
    return rc;
}

int BLED112_disconnect()
{
    if (connecting)
        driverReportErrorText(0, 0, "Warning: BLED112_disconnect() called while BLED112_connect() still in processing.");
    // With neither ready nor a held connection, the only thing to stop is a pending request.
    if (!ready && connectionHandle < 0) {
        if (!connecting)
            return BLED_NOT_READY;
        // Not connected yet: cancel the connection attempt.
        connecting = false;
        bgapiSend(BGAPI_CMD_GAP_END_PROCEDURE);
        return BLED_OK;
    }
    // Before the module is ready a held connection is ended as well.
    linkDisconnect();
    // ready drops at once, so data and commands are refused before the disconnected event arrives.
    forgetModule();
    connecting = false;
    return BLED_OK;
}

int BLED112_enterPasskey(const char* digits)
{
    if (!passkeyPending)
        return BLED_NOT_READY;
    // With the connection gone, the pending request is dropped, since no passkey can reach it.
    if (connectionHandle < 0) {
        passkeyPending = false;
        return BLED_NOT_READY;
    }
    // A mistyped passkey leaves the request pending, so it can be entered again.
    if (!sixDigits(digits))
        return BLED_INVALID;
    passkeyPending = false;
    linkEnterPasskey(digits);
    return BLED_OK;
}

int BLED112_write(const uint8_t* data, int length)
{
    if (!ready || !dataChar)
        return BLED_NOT_READY;
    if (length < 0 || (length > 0 && !data))
        return BLED_INVALID;
    int pos = 0;
    // Sends full 20-byte chunks, then the rest: 45 bytes go out as 20, 20 and 5. A failing chunk
    // stops the loop, and chunks already written stay sent. A length of 0 sends nothing and
    // returns BLED_OK.
    while (length - pos >= BLED112_CHUNK) {
        const int rc = gattWriteCommand(dataChar, data + pos, BLED112_CHUNK);
        if (rc != BLED_OK)
            return rc;
        pos += BLED112_CHUNK;
    }
    if (pos < length)
        return gattWriteCommand(dataChar, data + pos, length - pos);
    return BLED_OK;
}

int BLED112_setName(const uint8_t* name, int length)
{
    const int rc = commandCheck();
    if (rc != BLED_OK)
        return rc;
    // Readiness and lock are checked before the length, which must be 1 to 20 bytes.
    if (length < 1 || length > BLED112_MAX_NAME)
        return BLED_BAD_LENGTH;
    // A name starting with 0xFF would be taken for a command.
    if (!name || name[0] == 0xFF)
        return BLED_INVALID;
    return gattWriteCommand(commandChar, name, length);
}

int BLED112_clearName() { return sendModuleCommand('Q'); }

int BLED112_setPin(const char* digits)
{
    const int rc = commandCheck();
    if (rc != BLED_OK)
        return rc;
    if (!sixDigits(digits))
        return BLED_INVALID;
    // Eight bytes: 0xFF, 'R' and the six ASCII digits, with no terminator.
    uint8_t bytes[8] = {0xFF, 'R'};
    std::memcpy(bytes + 2, digits, 6);
    return gattWriteCommand(commandChar, bytes, 8);
}

int BLED112_clearPin()
{
    if (!ready || !commandChar)
        return BLED_NOT_READY;
    // The passkey must be known before the lock check in sendModuleCommand.
    if (passkey == kNoPasskey)
        return BLED_INVALID;
    return sendModuleCommand('S');
}

int BLED112_lock() { return sendModuleCommand('T'); }
int BLED112_reset() { return sendModuleCommand('U'); }

int BLED112_getPasskey(char* digits)
{
    if (!ready)
        return BLED_NOT_READY;
    if (passkey == kNoPasskey)
        return BLED_INVALID;
    if (!digits)
        return BLED_OK;
    // Keeps the last six decimal digits and pads them with zeros: 42 gives "000042".
    uint32_t value = passkey % 1000000u;
    for (int i = 5; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return BLED_OK;
}

int BLED112_getModuleState()
{
    if (!ready)
        return BLED_NOT_READY;
    return locked ? BLED_LOCKED : BLED_OK;
}

int BLED112_getStatusWord(uint32_t* out)
{
    if (!ready)
        return BLED_NOT_READY;
    if (out)
        *out = statusWord;
    return BLED_OK;
}

int BLED112_getDeviceValue(uint32_t* out)
{
    if (!ready)
        return BLED_NOT_READY;
    if (out)
        *out = moduleValue;
    return BLED_OK;
}
