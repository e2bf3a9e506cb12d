#pragma once

// Configuration parameters that code reaches by id, beyond the tabs' own
// tables, named once for every folder.
namespace paramid {
constexpr int CellStrings = 0x0013;      // parallel cell strings
constexpr int PackCellCount = 0x0100;    // cells in the pack
constexpr int CanSpeed = 0x0C02;         // CAN1 speed code
constexpr int ModuleCount = 0x0C05;      // cell group modules on the bus
constexpr int UnitCanBase = 0x0D00;      // "BMS CAN ID Base"
constexpr int DeviceCanBase = 0x0D03;    // base of the CAN devices' identifiers
constexpr int SensorDeadzone = 0x1008;
constexpr int SensorType = 0x1009;       // "Current Sensor Type"
constexpr int SensorCanId = 0x110A;
constexpr int SensorSerial = 0x120C;
constexpr int FlagWord0 = 0x1600;        // function flags, bits 0-31
constexpr int FlagWord1 = 0x1604;        // bits 32-63
constexpr int FlagWord2 = 0x1608;        // bits 64-95
constexpr int ChargerType = 0x1800;
constexpr int ChargerCount = 0x1815;
constexpr int ControlUnitCount = 0x1C05; // control units of a master/slave system
} // namespace paramid
