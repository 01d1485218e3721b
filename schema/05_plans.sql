-- Time-switch plans. The gateway reads Dayplans, Weekplans, Holidayplans and
-- Vacationlist with SELECT *: the column order below is part of the contract.

-- 1 Id, 6 Description.
CREATE TABLE dayplans (
  Id INT NOT NULL,
  Name VARCHAR(255) NULL,
  Color INT NULL,
  CreatedBy VARCHAR(255) NULL,
  Changed VARCHAR(14) NULL,
  Description VARCHAR(255) NULL,
  PRIMARY KEY (Id)
);

-- Time zones in seconds after midnight.
CREATE TABLE zoneplans (
  ID INT NOT NULL,
  StartZone INT NULL,
  EndZone INT NULL,
  Description VARCHAR(255) NULL,
  PRIMARY KEY (ID)
);

CREATE TABLE dayzone (
  DayPlanId INT NOT NULL,
  ZoneID INT NOT NULL,
  PRIMARY KEY (DayPlanId, ZoneID)
);

-- 1 WeekId, 2 WeekDay (0..6 Monday..Sunday, 6 + t for special-day type t),
-- 3 day plan, 4 Description.
CREATE TABLE weekplans (
  WeekId INT NOT NULL,
  WeekDay INT NOT NULL,
  DayPlanId INT NULL,
  Description VARCHAR(255) NULL,
  PRIMARY KEY (WeekId, WeekDay)
);

-- 1 Id, 2 date (ms since 1970 UTC), 3 Description, 4 type, 5 kind
-- (0 yearly, 1 once, 2 movable feast), 6 movable-feast code.
CREATE TABLE holidayplans (
  Id INT NOT NULL,
  HolidayDate BIGINT NULL,
  Description VARCHAR(255) NULL,
  Type INT NULL,
  Kind INT NULL,
  FeastCode INT NULL,
  PRIMARY KEY (Id)
);

-- 1 Id, 4 Description, 5 start, 6 end (ms since 1970 UTC).
CREATE TABLE vacationlist (
  Id INT NOT NULL,
  Name VARCHAR(255) NULL,
  Color INT NULL,
  Description VARCHAR(255) NULL,
  StartDate BIGINT NULL,
  EndDate BIGINT NULL,
  PRIMARY KEY (Id)
);

-- A device's special days.
CREATE TABLE feiertage (
  Adresse INT NOT NULL,
  Feiertag INT NOT NULL,
  HolidayPlanId INT NULL,
  PRIMARY KEY (Adresse, Feiertag)
);

-- A device's vacations with the week plan used during each.
CREATE TABLE vacation (
  Address INT NOT NULL,
  Id INT NOT NULL,
  WeekId INT NULL,
  PRIMARY KEY (Address, Id)
);

-- Summer-time settings per device (dates in ms since 1970 UTC).
CREATE TABLE zeit (
  Adresse INT NOT NULL,
  useDST VARCHAR(1) NULL,
  startSummerTime BIGINT NULL,
  endSummertime BIGINT NULL,
  PRIMARY KEY (Adresse)
);
