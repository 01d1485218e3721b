-- Queue tables through which the management software hands telegrams to the
-- gateways and receives their answers. A row is pending while `Antwort`
-- (`Answer` in the service queues) is 'empty'.

CREATE TABLE send (
  LFNr INT NOT NULL AUTO_INCREMENT,
  Telegramm TEXT NULL,
  Antwort TEXT NULL,
  Client INT NULL DEFAULT 0,
  Counter INT NULL DEFAULT 0,
  Computer VARCHAR(255) NULL,
  Adresse INT NULL,
  PRIMARY KEY (LFNr),
  KEY queue_computer (Computer)
);

-- EQor and Wum queues: the same rows as `send`.
CREATE TABLE e_send LIKE send;

CREATE TABLE send_wum LIKE send;

-- XPort configuration jobs (UDP port 30718).
CREATE TABLE send_service (
  LFNr INT NOT NULL AUTO_INCREMENT,
  Telegram TEXT NULL,
  Counter INT NULL DEFAULT 1,
  Answer TEXT NULL,
  Computer VARCHAR(255) NULL,
  PRIMARY KEY (LFNr)
);

-- LON network-management jobs; `Address` joins neuelonadressen.Address.
CREATE TABLE send_service_lon (
  LFNr INT NOT NULL AUTO_INCREMENT,
  Telegram TEXT NULL,
  Counter INT NULL DEFAULT 1,
  Answer TEXT NULL,
  Computer VARCHAR(255) NULL,
  Address INT NULL,
  PRIMARY KEY (LFNr)
);

-- Every data answer of a device, with the running number of its queue row.
CREATE TABLE send_antwort (
  Id INT NOT NULL AUTO_INCREMENT,
  LFNr INT NULL,
  Antwort TEXT NULL,
  Client INT NULL,
  PRIMARY KEY (Id),
  KEY send_antwort_lfnr (LFNr)
);

-- One row per device address and NACK type of a data transfer.
CREATE TABLE response_datatransfer (
  Id INT NOT NULL AUTO_INCREMENT,
  Adresse INT NULL,
  Telegramm TEXT NULL,
  Nack_Typ VARCHAR(8) NULL,
  PRIMARY KEY (Id),
  KEY response_datatransfer_adresse (Adresse, Nack_Typ)
);
