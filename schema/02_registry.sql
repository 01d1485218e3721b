-- Device registry, gateway parameters and liveness rows.

-- One row per device; `Adresse` is the 1-based address number.
CREATE TABLE parameter (
  Adresse INT NOT NULL,
  LON VARCHAR(64) NULL,
  Computer VARCHAR(255) NULL,
  RS232 VARCHAR(32) NULL,
  N100 INT NULL DEFAULT 0,
  N101 INT NULL DEFAULT 0,
  N138 INT NULL DEFAULT 0,
  N139 INT NULL DEFAULT 0,
  N198 INT NULL DEFAULT 0,
  N199 INT NULL DEFAULT 0,
  N412 INT NULL DEFAULT 0,
  K412 VARCHAR(1) NULL,
  PRIMARY KEY (Adresse),
  KEY parameter_computer (Computer)
);

-- Device identity.
CREATE TABLE ausweisdatei (
  Adresse INT NOT NULL,
  uidCpu VARCHAR(64) NULL,
  subDevice INT NULL DEFAULT 1,
  DeviceSubDoor INT NULL,
  Firmware VARCHAR(32) NULL,
  GK VARCHAR(16) NULL,
  ioHbq INT NULL DEFAULT 0,
  PRIMARY KEY (Adresse)
);

-- LAN devices behind XPort adapters, written by the adapter discovery.
CREATE TABLE xportdoors (
  Id INT NOT NULL AUTO_INCREMENT,
  MacAddress VARCHAR(64) NULL,
  ipAddress VARCHAR(64) NULL,
  Computer VARCHAR(255) NULL,
  Record_F7 TEXT NULL,
  Record_D0 TEXT NULL,
  Address INT NULL,
  PRIMARY KEY (Id),
  KEY xportdoors_mac (MacAddress),
  KEY xportdoors_ip (ipAddress)
);

-- Devices reached by SMS.
CREATE TABLE gsmdoors (
  Address INT NOT NULL,
  Number VARCHAR(64) NULL,
  Remote_ID VARCHAR(64) NULL,
  PRIMARY KEY (Address),
  KEY gsmdoors_number (Number)
);

-- LON nodes seen by the gateways (service-pin messages).
CREATE TABLE neuelonadressen (
  Id INT NOT NULL AUTO_INCREMENT,
  Address INT NULL,
  LONAdresse VARCHAR(64) NULL,
  Computer VARCHAR(255) NULL,
  Remote_ID VARCHAR(64) NULL,
  timeStamp VARCHAR(14) NULL,
  ProgId VARCHAR(64) NULL,
  COMx INT NULL DEFAULT 1,
  PRIMARY KEY (Id),
  KEY neuelonadressen_lon (LONAdresse),
  KEY neuelonadressen_address (Address)
);

-- Channel parameters per gateway computer and driver.
CREATE TABLE communication_param (
  Computer VARCHAR(255) NOT NULL,
  Driver VARCHAR(32) NOT NULL,
  Param_Name VARCHAR(64) NOT NULL,
  Value VARCHAR(255) NULL,
  PRIMARY KEY (Computer, Driver, Param_Name)
);

-- One row per gateway computer. Every column is a gateway property: the
-- gateway loads the whole row into its parameter map at each start. The
-- defaults are those of a newly registered gateway.
CREATE TABLE quelnet_param (
  Computer VARCHAR(255) NOT NULL,
  LastDatabase VARCHAR(255) NULL,
  HostLonId VARCHAR(64) NULL DEFAULT '',
  QLN_Version VARCHAR(32) NULL DEFAULT '',
  UID VARCHAR(64) NULL DEFAULT '',
  Communication INT NULL DEFAULT 3,
  LanOn INT NULL DEFAULT 1,
  LonOn INT NULL DEFAULT 0,
  TC65On INT NULL DEFAULT 0,
  VacationOn INT NULL DEFAULT 0,
  WatchdogInterval INT NULL DEFAULT 10000,
  LogSize INT NULL DEFAULT 0,
  AddressFilter INT NULL DEFAULT -1,
  Service INT NULL DEFAULT 0,
  TimeDateInterval INT NULL DEFAULT 24,
  VlsVersion INT NULL DEFAULT 230,
  MaxAlertLogLength INT NULL DEFAULT 10000,
  MaxMonitorLength INT NULL DEFAULT 10000,
  PRIMARY KEY (Computer)
);

-- Liveness of each gateway computer (REPLACE INTO relies on the key).
CREATE TABLE communication (
  Computer VARCHAR(255) NOT NULL,
  Driver VARCHAR(32) NULL,
  Watchdog VARCHAR(14) NULL,
  WatchdogInterval INT NULL,
  START VARCHAR(14) NULL,
  STOP VARCHAR(14) NULL,
  PAUSE VARCHAR(14) NULL,
  LAN VARCHAR(14) NULL,
  LON VARCHAR(14) NULL,
  TC65 VARCHAR(14) NULL,
  RS232 VARCHAR(14) NULL,
  -- A standby pair: the serving gateway's lock connection and its own name.
  LockConnection BIGINT NULL,
  ServedBy VARCHAR(255) NULL,
  PRIMARY KEY (Computer)
);

CREATE TABLE dbversion (
  Version VARCHAR(16) NOT NULL
);
