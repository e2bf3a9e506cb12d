/*
 * Builds, on first use, one table of every BGAPI command, response and event with its wire header,
 * packed parameter types and handler, and serves both directions from it. bgapiSendArgs walks a
 * command row's types to turn BgapiArg values into header plus fixed bytes and hands them, with at
 * most one array's bytes, to the output hook. bgapiReceive collects header and payload across
 * calls in file-level state, finds the response or event row from class, id and event bit, checks
 * the payload against the row's types and calls its handler. Every public entry that reads or
 * changes the table calls ensureTable first, so the table is built before any lookup, send or
 * handler change. BgapiReader decodes a payload inside a handler.
 */
#include "Bgapi.h"

#include <cstdio>
#include <cstring>

namespace {

// Short aliases so each table row below stays compact; ARR is the array with a one-byte length
// field.
constexpr uint32_t U8 = BGAPI_U8, I8 = BGAPI_I8, U16 = BGAPI_U16, I16 = BGAPI_I16, U32 = BGAPI_U32,
                   ARR = BGAPI_ARRAY, ADDR = BGAPI_ADDR;

// Packs parameter type codes, the first into the lowest 4 bits.
constexpr uint32_t P() { return 0; }
// Recurses down the argument list, shifting each later code 4 bits further up; for example P(U16,
// U8) is 4 | (2 << 4) = 0x24, and P() is 0, the end code.
template <class... T>
constexpr uint32_t P(uint32_t first, T... rest)
{
    return first | (P(rest...) << 4);
}

// Parameter types per class, in id order: commands, responses, events.
const uint32_t systemCommands[] = {
    P(U8), P(), P(), P(U16, U8), P(U16), P(), P(), P(U32, U8), P(), P(U8, ARR), P(ADDR, U8), P(ADDR, U8), P(),
    P(U8, U8), P(U8, U8, U8), P(ARR), P(ARR), P(ARR)};
const uint32_t systemResponses[] = {
    P(), P(), P(ADDR), P(U16), P(U16, U8), P(U8, U8, U8, U8, U8), P(U8), P(U32, ARR),
    P(U16, U16, U16, U16, U16, U8, U8), P(U16), P(U16), P(U16), P(), P(U16, ARR), P(U16), P(), P(ARR), P(ARR)};
const uint32_t systemEvents[] = {
    P(U16, U16, U16, U16, U16, U8, U8), P(ARR), P(U8, U8), P(U8, U8), P(U16, U16), P(), P(U16)};

const uint32_t flashCommands[] = {P(), P(), P(), P(U16, ARR), P(U16), P(U16), P(U8), P(U32, ARR), P(U32, U8)};
const uint32_t flashResponses[] = {P(), P(), P(), P(U16), P(U16, ARR), P(), P(U16), P(U16), P(ARR)};
const uint32_t flashEvents[] = {P(U16, ARR)};

const uint32_t attributesCommands[] = {
    P(U16, U8, ARR), P(U16, U16), P(U16), P(U8, U8, ARR), P(U8, U8), P(U8, U16, ARR)};
const uint32_t attributesResponses[] = {
    P(U16), P(U16, U16, U16, ARR), P(U16, U16, ARR), P(), P(), P(U16)};
const uint32_t attributesEvents[] = {P(U8, U8, U16, U16, ARR), P(U8, U16, U16, U8), P(U16, U8)};

const uint32_t connectionCommands[] = {
    P(U8), P(U8), P(U8, U16, U16, U16, U16), P(U8), P(U8), P(U8, ARR), P(U8), P(U8), P(U8, ARR), P(U8)};
const uint32_t connectionResponses[] = {
    P(U8, U16), P(U8, I8), P(U8, U16), P(U8, U16), P(U8, ARR), P(U8, U16), P(U8, U16), P(U8), P(U8), P(U16)};
const uint32_t connectionEvents[] = {
    P(U8, U8, ADDR, U8, U16, U16, U16, U8), P(U8, U8, U16, U16), P(U8, ARR), P(U8, ARR), P(U8, U16)};

const uint32_t attclientCommands[] = {
    P(U8, U16, U16, U16, ARR), P(U8, U16, U16, ARR), P(U8, U16, U16, ARR), P(U8, U16, U16), P(U8, U16),
    P(U8, U16, ARR), P(U8, U16, ARR), P(U8), P(U8, U16), P(U8, U16, U16, ARR), P(U8, U8), P(U8, ARR)};
const uint32_t attclientResponses[] = {
    P(U8, U16), P(U8, U16), P(U8, U16), P(U8, U16), P(U8, U16), P(U8, U16),
    P(U8, U16), P(U16), P(U8, U16), P(U8, U16), P(U8, U16), P(U8, U16)};
const uint32_t attclientEvents[] = {
    P(U8, U16), P(U8, U16, U16), P(U8, U16, U16, ARR), P(U8, U16, U16, U8, ARR), P(U8, U16, ARR),
    P(U8, U16, U8, ARR), P(U8, ARR)};

const uint32_t smCommands[] = {
    P(U8, U8), P(U8), P(U8), P(U8, U8, U8), P(U8, U32), P(), P(ARR), P(), P(U8, U8)};
const uint32_t smResponses[] = {P(U8, U16), P(), P(U16), P(), P(U16), P(U8), P(), P(U16, U8), P(U16)};
const uint32_t smEvents[] = {P(U8, U8, ARR), P(U8, U16), P(U8, U32), P(U8), P(U8, U8, U8, U8)};

const uint32_t gapCommands[] = {
    P(U8, U8), P(U8, U8), P(U8), P(ADDR, U8, U16, U16, U16, U16), P(), P(U16, U16, U16, U16), P(U8, U8, U8),
    P(U16, U16, U8), P(U16, U16, U8), P(U8, ARR), P(ADDR, U8), P(U16, U16), P(ADDR)};
const uint32_t gapResponses[] = {
    P(), P(U16), P(U16), P(U16, U8), P(U16), P(U16, U8), P(U16), P(U16), P(U16), P(U16), P(U16), P(U16), P(U16)};
const uint32_t gapEvents[] = {P(I8, U8, ADDR, U8, U8, ARR), P(U8, U8)};

const uint32_t hardwareCommands[] = {
    P(U8, U8, U8), P(U32, U8, U8), P(U8, U8, U8), P(U8, U8), P(U8, U8), P(U8, U8, U8), P(U8, U8, U8), P(U8, U8),
    P(U8, U8, U8, U8, U8, U8), P(U8, ARR), P(U8, U8, U8), P(U8, U8, ARR), P(U8), P(U8, U8, U8, U16), P(U8, U8),
    P(U8, U8), P(U8), P(), P(U8), P(U8), P(U8), P(U8)};
const uint32_t hardwareResponses[] = {
    P(U16), P(U16), P(U16), P(U16), P(U16), P(U16), P(U16), P(U16, U8, U8), P(U16), P(U16, U8, ARR), P(U16, ARR),
    P(U8), P(), P(U16), P(U16), P(U16), P(), P(U16, U8), P(U16), P(), P(U16), P(U16)};
const uint32_t hardwareEvents[] = {P(U32, U8, U8, U8), P(U8), P(U8, I16), P(U32, U8)};

const uint32_t testCommands[] = {P(U8, U8, U8), P(U8), P(), P(), P(), P(ARR), P(U8)};
const uint32_t testResponses[] = {P(), P(), P(U16), P(), P(ARR), P(ARR), P()};

const uint32_t dfuCommands[] = {P(U8), P(U32), P(ARR), P()};
const uint32_t dfuResponses[] = {P(), P(U16), P(U16), P(U16)};
const uint32_t dfuEvents[] = {P(U32)};

// Commands and responses of a class share ids, so both arrays are indexed by the same id and have
// the same length; events have their own ids.
struct ClassTypes {
    const uint32_t* commands;
    const uint32_t* responses;
    const uint32_t* events;
};

// Indexed by class number; the test class has no events, and since its event count is 0 its null
// pointer is never read.
const ClassTypes classTypes[BGAPI_CLASS_COUNT] = {
    {systemCommands, systemResponses, systemEvents},
    {flashCommands, flashResponses, flashEvents},
    {attributesCommands, attributesResponses, attributesEvents},
    {connectionCommands, connectionResponses, connectionEvents},
    {attclientCommands, attclientResponses, attclientEvents},
    {smCommands, smResponses, smEvents},
    {gapCommands, gapResponses, gapEvents},
    {hardwareCommands, hardwareResponses, hardwareEvents},
    {testCommands, testResponses, nullptr},
    {dfuCommands, dfuResponses, dfuEvents},
};

// Ties each array's length (4 bytes per uint32_t) to the counts in bgapiCommandsInClass and
// bgapiEventsInClass, which buildTable uses as loop bounds, so a table that gains or loses a row
// fails to compile instead of being read past its end.
static_assert(sizeof systemCommands / 4 == 18 && sizeof systemResponses / 4 == 18 && sizeof systemEvents / 4 == 7, "");
static_assert(sizeof flashCommands / 4 == 9 && sizeof flashResponses / 4 == 9, "");
static_assert(sizeof attributesCommands / 4 == 6 && sizeof attributesResponses / 4 == 6 && sizeof attributesEvents / 4 == 3, "");
static_assert(sizeof connectionCommands / 4 == 10 && sizeof connectionResponses / 4 == 10 && sizeof connectionEvents / 4 == 5, "");
static_assert(sizeof attclientCommands / 4 == 12 && sizeof attclientResponses / 4 == 12 && sizeof attclientEvents / 4 == 7, "");
static_assert(sizeof smCommands / 4 == 9 && sizeof smResponses / 4 == 9 && sizeof smEvents / 4 == 5, "");
static_assert(sizeof gapCommands / 4 == 13 && sizeof gapResponses / 4 == 13 && sizeof gapEvents / 4 == 2, "");
static_assert(sizeof hardwareCommands / 4 == 22 && sizeof hardwareResponses / 4 == 22 && sizeof hardwareEvents / 4 == 4, "");
static_assert(sizeof testCommands / 4 == 7 && sizeof testResponses / 4 == 7, "");
static_assert(sizeof dfuCommands / 4 == 4 && sizeof dfuResponses / 4 == 4 && sizeof dfuEvents / 4 == 1, "");

// Bytes a type takes in the fixed part; for array types that is only the length field, the data
// being the variable part. Codes with no width, such as the end code, give 0.
size_t typeWidth(uint32_t type)
{
    switch (type) {
    case BGAPI_U8: case BGAPI_I8: case BGAPI_ARRAY: case BGAPI_STRING: return 1;
    case BGAPI_U16: case BGAPI_I16: case BGAPI_ARRAY16: return 2;
    case BGAPI_U32: case BGAPI_I32: return 4;
    case BGAPI_ADDR: return 6;
    default: return 0;
    }
}

bool isArray(uint32_t type) { return type == BGAPI_ARRAY || type == BGAPI_STRING || type == BGAPI_ARRAY16; }

// Types of a row, lowest nibble first; at most 8, ended early by a 0 code.
template <class F>
void forEachType(uint32_t params, F f)
{
    // Eight nibbles fill the 32 bits, so a row holds at most eight parameters, as the connection
    // status event does.
    for (int i = 0; i < 8; ++i) {
        const uint32_t type = (params >> (4 * i)) & 0xF;
        if (type == BGAPI_END)
            return;
        f(type);
    }
}

// Sum of the widths; for example P(U8, U16, ARR) gives 1 + 2 + 1 = 4.
size_t fixedLength(uint32_t params)
{
    size_t n = 0;
    forEachType(params, [&](uint32_t t) { n += typeWidth(t); });
    return n;
}

BgapiMessage table[BGAPI_ROW_COUNT + 1];
// Per class: first row and count of its responses and of its events.
int responseStart[BGAPI_CLASS_COUNT];
int eventStart[BGAPI_CLASS_COUNT];

// Header byte 0 carries the event flag in bit 7 and the top three bits of the 11-bit length in
// bits 0 to 2, byte 1 the low eight bits; responses get event false, so a command and its response
// share flag, class and id.
void setRow(int row, bool event, int cls, int id, uint32_t params)
{
    const size_t len = fixedLength(params);
    BgapiMessage& m = table[row];
    m.header[0] = static_cast<uint8_t>((event ? 0x80 : 0x00) | ((len >> 8) & 0x07));
    m.header[1] = static_cast<uint8_t>(len & 0xFF);
    m.header[2] = static_cast<uint8_t>(cls);
    m.header[3] = static_cast<uint8_t>(id);
    m.params = params;
    m.handler = bgapiDefaultHandler;
}

bool buildTable()
{
    for (int cls = 0; cls < BGAPI_CLASS_COUNT; ++cls) {
        responseStart[cls] = bgapiResponseRow(cls, 0);
        eventStart[cls] = bgapiEventRow(cls, 0);
        for (int id = 0; id < bgapiCommandsInClass[cls]; ++id) {
            setRow(bgapiCommandRow(cls, id), false, cls, id, classTypes[cls].commands[id]);
            setRow(bgapiResponseRow(cls, id), false, cls, id, classTypes[cls].responses[id]);
        }
        for (int id = 0; id < bgapiEventsInClass[cls]; ++id)
            setRow(bgapiEventRow(cls, id), true, cls, id, classTypes[cls].events[id]);
    }
    // The all-zero row after the last event is read only through bgapiMessageAt with index
    // BGAPI_ROW_COUNT; the searches stop before it.
    table[BGAPI_ROW_COUNT] = BgapiMessage{{0, 0, 0, 0}, 0, nullptr};
    return true;
}

void ensureTable()
{
    // The function-local static runs buildTable once, on the first call of any entry that needs
    // the table.
    static const bool built = buildTable();
    (void)built;
}

// With no hook set, bgapiSendArgs still builds and checks the message and returns true, but
// nothing is written.
BgapiOutput output = nullptr;

// Receive state: the header and the payload (its length is header byte 1).
uint8_t rxHeader[4];
// Fill counts persist between bgapiReceive calls so a message may arrive split across any number
// of runs; both go back to 0 after dispatch or bgapiResetReceiver.
size_t rxHeaderFill = 0;
// The payload length comes from one header byte, so at most 255 bytes are ever stored.
uint8_t rxPayload[256];
size_t rxPayloadFill = 0;

// True when the payload holds the row's fixed part and its arrays fit.
bool payloadFits(const BgapiMessage* row, const uint8_t* payload, size_t length)
{
    // Walks the row's types over the payload; each array adds the length read from its length
    // field. Example for P(U8, ARR) and 5 bytes: U8 ends at 1, a length byte payload[1] = 3 ends
    // the array at 1 + 1 + 3 = 5, which fits; a length of 4 would end at 6 and fail. Trailing
    // bytes beyond the declared parameters are not rejected.
    size_t pos = 0;
    bool ok = true;
    forEachType(row->params, [&](uint32_t t) {
        if (!ok)
            return;
        const size_t w = typeWidth(t);
        // Checking the field width first keeps the length read below inside the payload, including
        // both bytes of a 16-bit length.
        if (pos + w > length) {
            ok = false;
            return;
        }
        size_t extra = 0;
        if (t == BGAPI_ARRAY || t == BGAPI_STRING)
            extra = payload[pos];
        else if (t == BGAPI_ARRAY16)
            extra = payload[pos] | (payload[pos + 1] << 8);
        pos += w + extra;
        if (pos > length)
            ok = false;
    });
    return ok;
}

void dispatch()
{
    // An unknown class or id is reported and dropped; its payload has already been consumed, so
    // the stream stays aligned on the next header.
    const BgapiMessage* row = bgapiFindMessage(rxHeader);
    if (!row) {
        std::printf("ERROR: Message not found:%d:%d\n", rxHeader[2], rxHeader[3]);
        std::fflush(stdout);
        return;
    }
    // A payload that does not hold the declared parameters would make the
    // handler read stale or foreign bytes: drop it.
    if (!payloadFits(row, rxPayload, rxPayloadFill)) {
        std::printf("ERROR: Message too short:%d:%d\n", rxHeader[2], rxHeader[3]);
        std::fflush(stdout);
        return;
    }
    // The payload points into the receive buffer, which the next message overwrites, so a handler
    // must copy anything it keeps.
    row->handler(rxPayload, rxPayloadFill);
}

} // namespace

void bgapiSetOutput(BgapiOutput out) { output = out; }

bool bgapiSendArgs(int row, const BgapiArg* args, size_t count)
{
    ensureTable();
    // Only command rows 0 to 109 can be sent.
    if (row < 0 || row >= BGAPI_COMMAND_COUNT)
        return false;
    const BgapiMessage& m = table[row];
    // Holds the header and the fixed part; array data is not copied but passed to the hook as a
    // second piece.
    uint8_t buffer[4 + 64];
    if (4 + fixedLength(m.params) > sizeof buffer)
        return false;
    std::memcpy(buffer, m.header, 4);
    size_t fill = 4;
    size_t argIndex = 0;
    const uint8_t* variable = nullptr;
    size_t variableLength = 0;
    bool ok = true;

    // Takes the next argument only if it is of the expected kind, value or pointer; a missing or
    // wrong-kind argument marks the whole send failed.
    auto nextArg = [&](bool pointer) -> const BgapiArg* {
        if (argIndex >= count || args[argIndex].isPointer != pointer) {
            ok = false;
            return nullptr;
        }
        return &args[argIndex++];
    };

    forEachType(m.params, [&](uint32_t t) {
        if (!ok)
            return;
        if (t == BGAPI_ADDR) {
            const BgapiArg* a = nextArg(true);
            if (!a || !a->pointer) {
                ok = false;
                return;
            }
            std::memcpy(buffer + fill, a->pointer, 6);
            fill += 6;
        } else if (isArray(t)) {
            // An array takes two arguments, its length as a value and then its data pointer; only
            // one array per message is accepted, and a null pointer only with length 0.
            const BgapiArg* len = nextArg(false);
            const BgapiArg* data = len ? nextArg(true) : nullptr;
            if (!data || variable || len->value < 0 || (len->value > 0 && !data->pointer)) {
                ok = false;
                return;
            }
            const size_t maxLen = t == BGAPI_ARRAY16 ? 0x7FF : 0xFF;
            const size_t n = static_cast<size_t>(len->value);
            // The header length grows from the fixed part to fixed part plus data. Example:
            // attribute write, P(U8, U16, ARR), has fixed length 4; with 20 data bytes the header
            // gets length 24, the buffer ends after 8 bytes and the hook receives (8, buffer, 20,
            // data).
            const size_t payloadLength = ((m.header[0] & 0x07u) << 8 | m.header[1]) + n;
            if (n > maxLen || payloadLength > 0x7FF) {
                ok = false;
                return;
            }
            buffer[fill++] = static_cast<uint8_t>(n & 0xFF);
            if (t == BGAPI_ARRAY16)
                buffer[fill++] = static_cast<uint8_t>(n >> 8);
            buffer[0] = static_cast<uint8_t>((buffer[0] & 0xF8) | (payloadLength >> 8));
            buffer[1] = static_cast<uint8_t>(payloadLength & 0xFF);
            variable = static_cast<const uint8_t*>(data->pointer);
            variableLength = n;
        } else {
            const BgapiArg* a = nextArg(false);
            if (!a)
                return;
            // Values are written little-endian and cut to the type's width, so -1 for an I8
            // becomes 0xFF and only the low bytes of a wider value are kept.
            const unsigned long long v = static_cast<unsigned long long>(a->value);
            for (size_t i = 0; i < typeWidth(t); ++i)
                buffer[fill++] = static_cast<uint8_t>(v >> (8 * i));
        }
    });
    // Leftover arguments also fail, so a call must supply exactly the row's arguments.
    if (!ok || argIndex != count)
        return false;
    if (output)
        output(fill, buffer, variableLength, variableLength ? variable : nullptr);
    return true;
}

void bgapiReceive(const uint8_t* bytes, size_t count)
{
    ensureTable();
    // A null buffer is ignored without touching a partly received message.
    if (!bytes)
        return;
    size_t pos = 0;
    while (pos < count) {
        // Each pass first completes the 4-byte header, then the payload; running out of bytes at
        // either stage returns with the partial state kept for the next call.
        while (rxHeaderFill < 4 && pos < count)
            rxHeader[rxHeaderFill++] = bytes[pos++];
        if (rxHeaderFill < 4)
            return;
        // Only the low length byte: the dongle's messages are all shorter.
        const size_t want = rxHeader[1];
        while (rxPayloadFill < want && pos < count)
            rxPayload[rxPayloadFill++] = bytes[pos++];
        if (rxPayloadFill < want)
            return;
        // A zero-length payload is dispatched as soon as its header is complete. Example: bytes
        // 0x80 0x03 0x03 0x04 then three payload bytes go to event row bgapiEventRow(3, 4) = 220 +
        // 11 + 4 = 235.
        dispatch();
        rxHeaderFill = 0;
        rxPayloadFill = 0;
    }
}

void bgapiResetReceiver()
{
    rxHeaderFill = 0;
    rxPayloadFill = 0;
}

const BgapiMessage* bgapiFindMessage(const uint8_t header[4])
{
    ensureTable();
    // Incoming messages are only responses or events, so a header without the event bit maps to
    // the response row; the length bytes are not compared. Example: class 0, id 6 without the
    // event bit gives row 110 + 6 = 116.
    const int cls = header[2];
    const int id = header[3];
    if (cls >= BGAPI_CLASS_COUNT)
        return nullptr;
    if (header[0] & 0x80) {
        if (id >= bgapiEventsInClass[cls])
            return nullptr;
        return &table[eventStart[cls] + id];
    }
    if (id >= bgapiCommandsInClass[cls])
        return nullptr;
    return &table[responseStart[cls] + id];
}

const BgapiMessage* bgapiMessageAt(int index)
{
    ensureTable();
    // Allows index BGAPI_ROW_COUNT so the all-zero end row can be read.
    if (index < 0 || index > BGAPI_ROW_COUNT)
        return nullptr;
    return &table[index];
}

namespace {
bool sameHeader(const BgapiMessage& m, const uint8_t header[4])
{
    // Compares the top five bits of byte 0, which include the event flag, plus class and id,
    // ignoring the length bits, so messages match whatever their array length.
    return (m.header[0] & 0xF8) == (header[0] & 0xF8) && m.header[2] == header[2] && m.header[3] == header[3];
}
} // namespace

const BgapiMessage* bgapiFindByHeader(const uint8_t header[4])
{
    ensureTable();
    // Command rows come first, so a header without the event bit finds the command row here.
    for (int i = 0; i < BGAPI_ROW_COUNT; ++i)
        if (sameHeader(table[i], header))
            return &table[i];
    return nullptr;
}

const BgapiMessage* bgapiFindByHeaderReverse(const uint8_t header[4])
{
    ensureTable();
    // Searching from the end, a header without the event bit finds the response row, since
    // responses follow commands.
    for (int i = BGAPI_ROW_COUNT - 1; i >= 0; --i)
        if (sameHeader(table[i], header))
            return &table[i];
    return nullptr;
}

// A null row gives 0.
size_t bgapiFixedLength(const BgapiMessage* row) { return row ? fixedLength(row->params) : 0; }

void bgapiDefaultHandler(const uint8_t*, size_t) {}

void bgapiSetHandler(int row, BgapiHandler handler)
{
    ensureTable();
    // Command rows are never dispatched, so only response and event rows take a handler; any other
    // row is ignored.
    if (row < BGAPI_COMMAND_COUNT || row >= BGAPI_ROW_COUNT)
        return;
    table[row].handler = handler ? handler : bgapiDefaultHandler;
}

void bgapiClearHandlers()
{
    ensureTable();
    // Also covers command rows, whose handler dispatch never calls.
    for (int i = 0; i < BGAPI_ROW_COUNT; ++i)
        table[i].handler = bgapiDefaultHandler;
}

uint8_t BgapiReader::u8()
{
    // Past the end, the position is pinned at the end and 0 returned, so every later read also
    // gives 0.
    if (pos_ + 1 > n_) {
        pos_ = n_;
        return 0;
    }
    return p_[pos_++];
}

uint16_t BgapiReader::u16()
{
    // The low byte is read in its own statement because two u8 calls in one expression would be
    // unsequenced and could run in either order.
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
}

uint32_t BgapiReader::u32()
{
    // Same ordering reason: the low half is read first.
    const uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
}

void BgapiReader::address(uint8_t out[6])
{
    for (int i = 0; i < 6; ++i)
        out[i] = u8();
}

const uint8_t* BgapiReader::array(uint8_t* length)
{
    uint8_t n = u8();
    // A length pointing past the payload is cut to the bytes left; that remainder is smaller than
    // n, so it fits a byte.
    if (pos_ + n > n_)
        n = static_cast<uint8_t>(n_ - pos_);
    // On an empty or cut array the pointer is the current position; callers must go by the
    // returned length.
    const uint8_t* start = p_ + pos_;
    pos_ += n;
    if (length)
        *length = n;
    return start;
}

uint16_t bgapiResult(const uint8_t* payload, size_t length, bool afterConnection)
{
    BgapiReader r(payload, length);
    // Skips the one-byte connection handle; missing bytes read as 0, so an empty payload gives
    // result 0.
    if (afterConnection)
        r.u8();
    return r.u16();
}
