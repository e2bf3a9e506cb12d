#pragma once

// Codes of sigCanDeviceOperationStatus (status, operation), shared by the
// CAN job engine, the current sensor's jobs and the transports.
enum CanOperationStatus { CanOpStarted = 0, CanOpFinished = 1, CanOpFailed = 2 };
enum CanDeviceOperation {
    CanOpDiscovery = 0,
    CanOpCommit = 1,
    CanOpSingleModuleCommit = 2,
    CanOpFirmwareUpdate = 3,
    CanOpSpeedChange = 4,
    CanOpSensorDiscovery = 5,
    CanOpSensorConfig = 6,
};
