-- Schema version; the gateway needs 4.536 or higher.
INSERT INTO dbversion (Version) VALUES ('4.536');
