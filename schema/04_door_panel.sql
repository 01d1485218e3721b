-- Door panels: which panel module button is linked to which door.

CREATE TABLE tableau (
  Lfnr INT NOT NULL AUTO_INCREMENT,
  ID INT NOT NULL,
  TeAddress INT NOT NULL,
  DoorAddress INT NOT NULL DEFAULT 0,
  Rw41Address INT NULL,
  PRIMARY KEY (Lfnr),
  KEY tableau_te (TeAddress, ID),
  KEY tableau_door (DoorAddress),
  KEY tableau_rw41 (Rw41Address)
);

CREATE TABLE doorpanel_param (
  Address INT NOT NULL,
  ButtonLinkA1 INT NULL DEFAULT 0,
  ButtonLinkA2 INT NULL DEFAULT 0,
  ButtonLinkA3 INT NULL DEFAULT 0,
  ButtonLinkA4 INT NULL DEFAULT 0,
  PRIMARY KEY (Address)
);
