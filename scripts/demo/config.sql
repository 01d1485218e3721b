-- Demo configuration, loaded once right after the schema when the demo
-- database is created. Gateway computer 'quelnet-demo' (the demo's
-- Quelnet.ini sets ComputerName), five LAN devices behind one adapter at
-- 127.0.0.1 whose record names the simulator's UDP port 10101, a door panel
-- with one button linked to a door, and an office-hours week plan.

-- The gateway: LAN only, monitor lines on the console (Service = 1).
INSERT INTO quelnet_param (Computer, LastDatabase, Communication, LanOn, LonOn, TC65On, Service)
VALUES ('quelnet-demo', 'quelnet_demo', 3, 1, 0, 0, 1);

-- LAN channel: plain datagrams on loopback, status polling every 10 s.
INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES
  ('quelnet-demo', 'LAN', 'LanPort', '10001'),
  ('quelnet-demo', 'LAN', 'LanPortWum', '10015'),
  ('quelnet-demo', 'LAN', 'LanPortEqor', '10010'),
  ('quelnet-demo', 'LAN', 'LanAesLenght', '16'),
  ('quelnet-demo', 'LAN', 'LanAesKey', ''),
  ('quelnet-demo', 'LAN', 'LanAesOn', '0'),
  ('quelnet-demo', 'LAN', 'LeitrechnerIP', ''),
  ('quelnet-demo', 'LAN', 'TlgNumberInPacket', '200'),
  ('quelnet-demo', 'LAN', 'TlgRepeatNumber', '2'),
  ('quelnet-demo', 'LAN', 'TimeLive', '10'),
  ('quelnet-demo', 'LAN', 'TlgTimeout', '3'),
  ('quelnet-demo', 'LAN', 'PacketTime', '100'),
  ('quelnet-demo', 'LAN', 'StatusTimeout', '5'),
  ('quelnet-demo', 'LAN', 'TlgBlock', '2'),
  ('quelnet-demo', 'LAN', 'TlgBlockDelay', '5'),
  ('quelnet-demo', 'LAN', 'StatusRepeatNumber', '2'),
  ('quelnet-demo', 'LAN', 'TimeLiveHbqIO', '0'),
  ('quelnet-demo', 'LAN', 'TimeLiveRW87', '0'),
  ('quelnet-demo', 'LAN', 'EsEdUpdateIntervall', '300');

-- Devices 11 to 15 (addresses 00 0A to 00 0E): two door terminals, a door
-- controller, an access reader and a door panel. Doors 11 and 12 follow
-- week plan 1.
INSERT INTO parameter (Adresse, LON, Computer, N412, K412) VALUES
  (11, 'DEMO-XPORT', 'quelnet-demo', 1, '0'),
  (12, 'DEMO-XPORT', 'quelnet-demo', 1, '0'),
  (13, 'DEMO-XPORT', 'quelnet-demo', 0, '0'),
  (14, 'DEMO-XPORT', 'quelnet-demo', 0, '0'),
  (15, 'DEMO-XPORT', 'quelnet-demo', 0, '0');

INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES
  (11, ' 02', '3'),
  (12, ' 02', '4'),
  (13, ' 04', '2'),
  (14, ' 29', '1'),
  (15, ' 3D', '1');

INSERT INTO status (Adresse, Telegramm, AddressInt) VALUES
  (' 00 0A', ' 11', 11),
  (' 00 0B', ' 11', 12),
  (' 00 0C', ' 11', 13),
  (' 00 0D', ' 11', 14),
  (' 00 0E', ' 11', 15);

-- Panel 15: module 0 shows and releases door 11, module 1 door 12.
INSERT INTO tableau (ID, TeAddress, DoorAddress) VALUES (0, 15, 11), (1, 15, 12);
INSERT INTO doorpanel_param (Address, ButtonLinkA1) VALUES (11, 1), (12, 1);

-- Week plan 1: open 07:00 to 18:00 Monday to Friday, closed at the weekend.
INSERT INTO zoneplans (ID, StartZone, EndZone, Description) VALUES (1, 25200, 64800, 'office hours');
INSERT INTO dayplans (Id, Name, Color, CreatedBy, Changed, Description) VALUES
  (1, 'Workday', 0, 'demo', '20261201000000', 'office hours'),
  (2, 'Closed', 0, 'demo', '20261201000000', 'closed all day');
INSERT INTO dayzone (DayPlanId, ZoneID) VALUES (1, 1);
INSERT INTO weekplans (WeekId, WeekDay, DayPlanId, Description) VALUES
  (1, 0, 1, 'Monday'), (1, 1, 1, 'Tuesday'), (1, 2, 1, 'Wednesday'), (1, 3, 1, 'Thursday'),
  (1, 4, 1, 'Friday'), (1, 5, 2, 'Saturday'), (1, 6, 2, 'Sunday');

-- The adapter all five devices sit behind; bytes 21 and 22 of its record
-- are the devices' UDP port (10101 = 75 27, low byte first). Written last:
-- the demo takes a database with this row as complete.
INSERT INTO xportdoors (MacAddress, ipAddress, Computer, Record_D0) VALUES
  ('DEMO-XPORT', '127.0.0.1', 'quelnet-demo',
   ' 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 75 27 00');
