-- Device status, alarms and the telegram monitor. The REPLACE INTO statements
-- of the gateway rely on the primary keys.

CREATE TABLE status (
  Adresse VARCHAR(16) NULL,
  Telegramm TEXT NULL,
  AddressInt INT NOT NULL,
  LastModified TIMESTAMP NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (AddressInt),
  KEY status_adresse (Adresse)
);

CREATE TABLE status_ext (
  Address INT NOT NULL,
  TlgIndex INT NOT NULL,
  Data TEXT NULL,
  PRIMARY KEY (Address, TlgIndex)
);

CREATE TABLE status_config (
  Telegramm TEXT NULL,
  AddressInt INT NOT NULL,
  PRIMARY KEY (AddressInt)
);

-- `AddressInt` holds the five-digit address number text here.
CREATE TABLE status_hbq (
  Adresse VARCHAR(16) NOT NULL,
  Telegramm TEXT NULL,
  AddressInt VARCHAR(8) NULL,
  Type VARCHAR(8) NULL,
  PRIMARY KEY (Adresse)
);

CREATE TABLE status_hbq_io (
  Adresse VARCHAR(16) NOT NULL,
  Telegramm TEXT NULL,
  AddressInt VARCHAR(8) NULL,
  PRIMARY KEY (Adresse)
);

CREATE TABLE status_hbq_ext (
  AddressInt INT NOT NULL,
  Hbq_Address INT NOT NULL,
  Data TEXT NULL,
  PRIMARY KEY (AddressInt, Hbq_Address)
);

-- Alarms (open while `Quitung` is NULL) and commands of the gateways.
CREATE TABLE historie (
  LfNr INT NOT NULL AUTO_INCREMENT,
  Adresse INT NULL,
  Alarmart VARCHAR(32) NULL,
  Zeit VARCHAR(14) NULL,
  Quitung VARCHAR(14) NULL,
  AlertSource INT NULL,
  Quser VARCHAR(255) NULL,
  Command TEXT NULL,
  PRIMARY KEY (LfNr)
);

-- Report and telegram lines of the gateways.
CREATE TABLE monitor (
  Lfnr INT NOT NULL AUTO_INCREMENT,
  Computer VARCHAR(255) NULL,
  text TEXT NULL,
  Created TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (Lfnr)
);

CREATE TABLE historypolling (
  Id INT NOT NULL AUTO_INCREMENT,
  address INT NULL,
  PRIMARY KEY (Id)
);

-- Per-device notify mask.
CREATE TABLE visual (
  Adresse INT NOT NULL,
  notify INT NULL DEFAULT 0,
  PRIMARY KEY (Adresse)
);
