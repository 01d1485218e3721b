-- Load drivers of scripts/bench.sh, loaded into the benchmark database after
-- the schema. Triggers stamp each queued `send` row and its answer with the
-- server's clock, so the latencies do not depend on how fast a client looks.

-- The devices that get commands: number (0-based), the command text and the
-- gateway computer that serves the device (NULL: the one the driver names).
CREATE TABLE bench_devices (
  n INT NOT NULL PRIMARY KEY,
  telegram VARCHAR(64) NOT NULL,
  computer VARCHAR(255) NULL
);

-- One row per queued command of the drivers (Client 1000 and above).
CREATE TABLE bench_log (
  LFNr INT NOT NULL PRIMARY KEY,
  client INT NOT NULL,
  queued DATETIME(6) NOT NULL,
  answered DATETIME(6) NULL,
  answer VARCHAR(64) NULL
);

DELIMITER //

CREATE TRIGGER bench_send_queued AFTER INSERT ON send FOR EACH ROW
BEGIN
  IF NEW.Client >= 1000 THEN
    INSERT INTO bench_log (LFNr, client, queued) VALUES (NEW.LFNr, NEW.Client, SYSDATE(6));
  END IF;
END//

CREATE TRIGGER bench_send_answered AFTER UPDATE ON send FOR EACH ROW
BEGIN
  IF NEW.Client >= 1000 AND OLD.Antwort = 'empty' AND NEW.Antwort <> 'empty' THEN
    UPDATE bench_log SET answered = SYSDATE(6), answer = LEFT(NEW.Antwort, 64) WHERE LFNr = NEW.LFNr;
  END IF;
END//

-- `n` commands to device 0, each queued when the previous one has its answer
-- (or after 10 s without one).
CREATE PROCEDURE bench_sequential(IN n INT, IN computer VARCHAR(255))
BEGIN
  DECLARE i INT DEFAULT 0;
  DECLARE id INT;
  DECLARE polls INT;
  DECLARE tlg VARCHAR(64);
  SELECT telegram INTO tlg FROM bench_devices WHERE bench_devices.n = 0;
  WHILE i < n DO
    INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse)
    VALUES (tlg, 'empty', 1000, 1, computer, 0);
    SET id = LAST_INSERT_ID();
    SET polls = 0;
    WHILE polls < 20000 AND (SELECT Antwort FROM send WHERE LFNr = id) = 'empty' DO
      DO SLEEP(0.0005);
      SET polls = polls + 1;
    END WHILE;
    SET i = i + 1;
  END WHILE;
END//

-- For `seconds`: every device of bench_devices always has one command
-- queued. Answered rows are taken out of the queue as a client that has read
-- its answer would do.
CREATE PROCEDURE bench_throughput(IN seconds INT, IN computer VARCHAR(255))
BEGIN
  DECLARE stop_at DATETIME(6) DEFAULT SYSDATE(6) + INTERVAL seconds SECOND;
  WHILE SYSDATE(6) < stop_at DO
    DELETE FROM send WHERE Client >= 1000 AND Antwort <> 'empty';
    INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse)
      SELECT d.telegram, 'empty', 1000 + d.n, 1, COALESCE(d.computer, computer), 0
      FROM bench_devices d
      LEFT JOIN (SELECT DISTINCT Client FROM send WHERE Client >= 1000) p ON p.Client = 1000 + d.n
      WHERE p.Client IS NULL;
    DO SLEEP(0.002);
  END WHILE;
END//

DELIMITER ;

-- The row the client references read and write.
CREATE TABLE bench_ref (
  id INT NOT NULL PRIMARY KEY,
  v VARCHAR(64) NULL
);
INSERT INTO bench_ref (id, v) VALUES (1, 'empty');
