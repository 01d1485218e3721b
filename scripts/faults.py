#!/usr/bin/env python3
"""Fault scenarios against the real gateway (run through scripts/faults.sh).

Each scenario makes a database of its own on the private server, starts the
simulators and the gateway program from the sanitizer build, drives the
fault and prints "PASS <name> <figures>" or "FAIL <name> <why>". Every wait
and loop is bounded; every process started here is ended here.
Durations of the short and long form are in FIGURES; each can be overridden
by an environment variable QUELNET_FAULTS_<KEY> (seconds or counts).
"""
import argparse
import os
import pty
import random
import select
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

FIGURES = {
    # key: (short, long)
    "RESTART_OUTAGE": (10, 10),       # seconds the database server is away
    "RESTART_EQOR": (50, 50),         # EQor devices (one simulator)
    "RESTART_WUM": (5, 20),           # Wum devices (one simulator each)
    "FLOOD_SECONDS": (8, 30),         # per port
    "FLOOD_RATE": (1000, 1000),       # datagrams per second at most
    "SOAK_SECONDS": (120, 7200),
    "SOAK_WARMUP": (40, 300),
    "TEARDOWN_ROUNDS": (10, 10),
    "LINE_OUTAGE": (5, 5),            # seconds the serial line and the modem's line are away
    "STANDBY_TAKEOVER": (5, 15),      # StandbyTakeover of the pair
    "STANDBY_FREEZE": (12, 30),       # seconds the serving gateway is stopped (SIGSTOP)
}

COMPUTER = "quelnet-faults"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer")


def figure(key, mode):
    value = os.environ.get("QUELNET_FAULTS_" + key)
    if value:
        return int(value)
    return FIGURES[key][0 if mode == "short" else 1]


class Fail(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Fail(text)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


class Proc:
    """A child process with standard output and error in files."""

    def __init__(self, run, name, argv, env=None, stdin=False):
        self.run = run
        self.name = name
        self.out_path = os.path.join(run.work, name + ".out")
        self.err_path = os.path.join(run.work, name + ".err")
        out = open(self.out_path, "wb")
        err = open(self.err_path, "wb")
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, stdout=out,
                                  stderr=err, env=full_env, cwd=run.work)
        out.close()
        err.close()
        self.pid = self.p.pid
        run.children.append(self)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_output(self, text, seconds):
        return wait_until(lambda: text in self.output(), seconds)

    def write(self, text):
        try:
            self.p.stdin.write(text.encode())
            self.p.stdin.flush()
            return True
        except (BrokenPipeError, OSError):
            return False

    def alive(self):
        return self.p.poll() is None

    def stop(self, seconds=10):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(seconds)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait(5)
        if self.p.stdin:
            try:
                self.p.stdin.close()
            except OSError:
                pass
        return self.p.returncode

    def sanitizer_report(self):
        text = self.errors()
        for mark in SANITIZER_MARKS:
            at = text.find(mark)
            if at >= 0:
                return text[at:at + 300].replace("\n", " | ")
        return None

    # Figures from /proc.
    def rss_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.pid))

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def send_thread_cpu_seconds(self):
        """CPU seconds of the gateway's send thread (named "qn-send")."""
        task = "/proc/%d/task" % self.pid
        for tid in os.listdir(task):
            try:
                with open("%s/%s/stat" % (task, tid)) as f:
                    text = f.read()
            except OSError:
                continue  # a thread that ended meanwhile
            name, rest = text.split("(", 1)[1].rsplit(")", 1)
            if name == "qn-send":
                fields = rest.split()
                return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        raise Failure("no thread named qn-send in process %d" % self.pid)


class Run:
    """What one scenario started: its directory, database and processes."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.build = args.build
        self.work = os.path.join(args.state, name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.children = []
        self.database = "qf_" + name
        self.more_databases = []
        self.client = os.path.join(args.db_state, "client.cnf")
        self.env = {}
        with open(os.path.join(args.db_state, "env")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                self.env[key] = value

    def sql(self, statement, timeout=20, database=True):
        """Runs `statement` in the scenario's database (another one when `database` names it)."""
        argv = ["mariadb", "--defaults-file=" + self.client, "-N", "-B", "--connect-timeout=2"]
        if database:
            argv += ["-D", self.database if database is True else database]
        r = subprocess.run(argv + ["-e", statement], capture_output=True, text=True, timeout=timeout)
        if r.returncode != 0:
            raise Fail("SQL failed: %s: %s" % (statement[:80], r.stderr.strip()[:200]))
        return r.stdout.strip()

    def try_sql(self, statement, database=True):
        try:
            return self.sql(statement, timeout=5, database=database)
        except (Fail, subprocess.TimeoutExpired):
            return None

    def create_database(self, config_sql, name=None):
        """The scenario's database (or another one, `name`, dropped with it at the end)."""
        name = name or self.database
        if name != self.database and name not in self.more_databases:
            self.more_databases.append(name)
        self.sql("DROP DATABASE IF EXISTS `%s`; CREATE DATABASE `%s`" % (name, name), database=False)
        schema = "".join(open(os.path.join(ROOT, "schema", f)).read()
                         for f in sorted(os.listdir(os.path.join(ROOT, "schema"))) if f.endswith(".sql"))
        argv = ["mariadb", "--defaults-file=" + self.client, "-D", name]
        r = subprocess.run(argv, input=schema + "\n" + config_sql, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise Fail("database setup: " + r.stderr.strip()[:300])

    def gateway(self, quelnet_keys="", debug_keys="", extra_files=(), env=None, computer=COMPUTER, name="gateway",
                database=None, started="Sende Thread wurde gestartet."):
        """Installs the gateway program with its INI in work/program (work/<name> for another
        gateway computer than the first) and starts it."""
        program = os.path.join(self.work, "program" if name == "gateway" else name)
        os.makedirs(program, exist_ok=True)
        shutil.copy(os.path.join(self.build, "quelnet"), program)
        for f in extra_files:
            shutil.copy(os.path.join(self.build, f), program)
        ini = ("[Database]\nDsnName=%s\nlastDatabase=%s\nDbUser=%s\nDbPassword=%s\n"
               "[Quelnet]\nConsole=1\nComputerName=%s\nTimerswitch=0\nMaxBuffer=1\n%s[Debug]\n%s" %
               (self.env["QUELNET_DB_DSN"], database or self.database, self.env["QUELNET_DB_USER"],
                self.env["QUELNET_DB_PASSWORD"], computer, quelnet_keys, debug_keys))
        ini_path = os.path.join(program, "Quelnet.ini")
        with open(ini_path, "w") as f:
            f.write(ini)
        os.chmod(ini_path, 0o600)
        full_env = {"ODBCSYSINI": self.env["ODBCSYSINI"], "ODBCINI": self.env["ODBCINI"]}
        full_env.update(env or {})
        g = Proc(self, name, [os.path.join(program, "quelnet")], env=full_env, stdin=True)
        check(g.wait_output(started, 60), "the gateway did not start: " + g.output()[-400:])
        return g

    def sim(self, name, argv, stdin=False):
        s = Proc(self, name, [os.path.join(self.build, "qor_device_sim")] + argv, stdin=stdin)
        check(s.wait_output("ready ", 20), "simulator %s did not start: %s" % (name, s.errors()[-300:]))
        return s

    def end_gateway(self, g, seconds=30):
        """Ends the gateway with its key B: it must end on its own, cleanly."""
        g.write("B")
        try:
            rc = g.p.wait(seconds)
        except subprocess.TimeoutExpired:
            g.stop()
            raise Fail("the gateway did not end within %d s after B" % seconds)
        report = g.sanitizer_report()
        check(report is None, "sanitizer report: " + str(report))
        check(rc == 0, "the gateway ended with %s: %s" % (rc, g.errors()[-300:]))

    def close(self):
        for c in reversed(self.children):
            c.stop()
        self.children = []
        if not self.args.keep:
            for name in [self.database] + self.more_databases:
                self.try_sql("DROP DATABASE IF EXISTS `%s`" % name, database=False)


# ---------------------------------------------------------------- LAN set-up

def lan_config(ports, extra_params=()):
    params = {
        "LanPort": ports["qor"], "LanPortEqor": ports["eqor"], "LanPortWum": ports["wum"],
        "LanAesLenght": 16, "LanAesKey": "", "LanAesOn": 0, "LeitrechnerIP": "", "TlgNumberInPacket": 200,
        "TlgRepeatNumber": 0, "TimeLive": 10, "TlgTimeout": 3, "PacketTime": 100, "StatusTimeout": 5,
        "TlgBlock": 2, "TlgBlockDelay": 5, "StatusRepeatNumber": 2, "TimeLiveHbqIO": 0, "TimeLiveRW87": 0,
        "EsEdUpdateIntervall": 300,
    }
    params.update(dict(extra_params))
    rows = ",\n".join("('%s', 'LAN', '%s', '%s')" % (COMPUTER, k, v) for k, v in params.items())
    return ("INSERT INTO quelnet_param (Computer, LastDatabase, Communication, LanOn, LonOn, TC65On, Service, "
            "TimeDateInterval) VALUES ('%s', DATABASE(), 3, 1, 0, 0, 0, 0);\n"
            "INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES\n%s;\n" % (COMPUTER, rows))


def record_for(port):
    return "".join(" %02X" % (port & 0xFF if i == 21 else port >> 8 if i == 22 else 0) for i in range(24))


def device_sql(number, gk, ip, port, uid=None):
    mac = "FAULT-%d" % number
    sql = ("INSERT INTO parameter (Adresse, LON, Computer) VALUES (%d, '%s', '%s');\n"
           "INSERT INTO xportdoors (MacAddress, ipAddress, Computer, Record_D0) VALUES ('%s', '%s', '%s', '%s');\n"
           "INSERT INTO ausweisdatei (Adresse, GK, Firmware, uidCpu, subDevice) VALUES (%d, ' %s', '1', %s, 1);\n"
           "INSERT INTO status (Adresse, Telegramm, AddressInt) VALUES (' %02X %02X', ' 11', %d);\n" %
           (number, mac, COMPUTER, mac, ip, COMPUTER, record_for(port), number, gk,
            "'%s'" % uid if uid else "NULL", (number - 1) >> 8, (number - 1) & 0xFF, number))
    return sql


EQOR_BASE = 100
WUM_BASE = 200


def eqor_uid(i):
    return [0x11, 0x22, 0x33, 0x20 + i]


class LanSetup:
    """EQor devices behind one simulator and Wum devices, one simulator each on 127.0.0.<30+i>."""

    def __init__(self, run, eqor_count, wum_count, params=(), extra_sql="", sim_args=()):
        self.run = run
        self.ports = {"qor": free_udp_port(), "eqor": free_udp_port(), "wum": free_udp_port()}
        self.eqor_count = eqor_count
        self.eqor_port = free_udp_port()
        devices = []
        for i in range(eqor_count):
            devices += ["--device", "%02X:%02X:%02X:%02X:01:gk=20" % tuple(eqor_uid(i))]
        self.eqor = run.sim("eqor-sim", ["--protocol", "eqor", "--port", str(self.eqor_port)] + list(sim_args) +
                            devices)
        self.wum = []
        sql = lan_config(self.ports, params)
        for i in range(eqor_count):
            sql += device_sql(EQOR_BASE + i, "20", "127.0.0.1", self.eqor_port,
                              " %02X %02X %02X %02X" % tuple(eqor_uid(i)))
        for i in range(wum_count):
            port = free_udp_port()
            ip = "127.0.0.%d" % (30 + i)
            self.wum.append(run.sim("wum-sim-%d" % i, ["--protocol", "wum", "--bind", ip, "--port", str(port),
                                                       "--device", "02:x=00 05"]))
            sql += device_sql(WUM_BASE + i, "31", ip, port)
        # Every change of a command row's answer, to find a row answered twice.
        sql += ("CREATE TABLE fault_answers (LFNr INT, Old TEXT, New TEXT);\n"
                "CREATE TRIGGER e_send_answered AFTER UPDATE ON e_send FOR EACH ROW "
                "INSERT INTO fault_answers SELECT NEW.LFNr, OLD.Antwort, NEW.Antwort FROM DUAL "
                "WHERE NOT (OLD.Antwort <=> NEW.Antwort);\n")
        run.create_database(sql + extra_sql)
        self.serial = 0

    @staticmethod
    def tag(n):
        # Three data bytes naming the row; none is 10 (it would be doubled on the line).
        return " %02X %02X %02X" % (0x20 + n // 9216 % 96, 0x20 + n // 96 % 96, 0x20 + n % 96)

    def queue(self, device=None):
        """Queues one 'L' command to an EQor device; its LFNr and tag, or None while the server is away."""
        i = random.randrange(self.eqor_count) if device is None else device
        self.serial += 1
        tag = self.tag(self.serial)
        uid = eqor_uid(i)
        telegram = " %02X %02X %02X %02X 01 00 00 00 00 4C 01 01%s" % (uid[3], uid[2], uid[1], uid[0], tag)
        lfnr = self.run.try_sql("INSERT INTO e_send (Telegramm, Antwort, Client, Counter, Computer, Adresse) "
                                "VALUES ('%s', 'empty', 0, 1, '%s', %d); SELECT LAST_INSERT_ID();" %
                                (telegram, COMPUTER, EQOR_BASE + i))
        return (int(lfnr), tag) if lfnr else None

    def answer(self, lfnr):
        return self.run.try_sql("SELECT Antwort FROM e_send WHERE LFNr = %d" % lfnr)

    def latency(self, seconds=15):
        """Seconds from queueing a command until its answer is in the row."""
        start = time.monotonic()
        queued = self.queue(0)
        check(queued is not None, "cannot queue a command")
        check(wait_until(lambda: self.answer(queued[0]) not in (None, "empty"), seconds, 0.02),
              "no answer within %d s" % seconds)
        return time.monotonic() - start

    def sends_per_tag(self):
        counts = {}
        for line in self.eqor.output().splitlines():
            m = re.match(r"rx \S+ .* 4C 01 01((?: [0-9A-F]{2}){3})$", line)
            if m:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
        return counts


class Queuer(threading.Thread):
    """Queues command rows without pause until stopped (bounded by `limit` seconds)."""

    def __init__(self, lan, limit):
        super().__init__(daemon=True)
        self.lan = lan
        self.limit = limit
        self.stop_event = threading.Event()
        self.queued = []
        self.failed = 0

    def run(self):
        end = time.monotonic() + self.limit
        while not self.stop_event.is_set() and time.monotonic() < end:
            q = self.lan.queue()
            if q:
                self.queued.append((time.monotonic(), q[0], q[1]))
            else:
                self.failed += 1
                self.stop_event.wait(0.2)

    def stop(self):
        self.stop_event.set()
        self.join(30)


# ------------------------------------------------------------------ scenarios

def db_server(run, action):
    r = subprocess.run([os.path.join(ROOT, "scripts", "test-db.sh"), action, run.args.db_state, str(run.args.db_port)]
                       if action == "start" else [os.path.join(ROOT, "scripts", "test-db.sh"), action,
                                                  run.args.db_state],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "test-db.sh %s: %s" % (action, r.stderr.strip()[-300:]))


def line_times(proc, text):
    return [m.start() for m in re.finditer(re.escape(text), proc.output())]


VLS_COMPUTER = COMPUTER + "-vls"


def scenario_restart(run, mode):
    outage = figure("RESTART_OUTAGE", mode)
    # The first gateway: LAN (EQor and Wum devices) and the LON library on its LON path, the
    # library's messages flowing through the outages. The serial line and the link server are
    # the LON path's other choices (one per gateway), so two more gateways ride out the same
    # outages: one on the link server, a second computer on the same database; one on a serial
    # line in the plain RS232 mode, which serves every device and queue row of its database
    # (no computer filter in that mode), so it has a database of its own on the same server.
    serial_db = run.database + "_serial"
    sock = os.path.join(run.work, "ldv.sock")
    gateway_tty, devices_tty = os.path.join(run.work, "ttyGateway"), os.path.join(run.work, "ttyDevices")
    endpoint = "unix:" + os.path.join(run.work, "vls.sock")
    lan = LanSetup(run, figure("RESTART_EQOR", mode), figure("RESTART_WUM", mode), [("TimeLive", 5)],
                   "UPDATE quelnet_param SET LonOn = 1;\n" + gateway_params_sql(2, 0, 1, computer=VLS_COMPUTER))
    run.create_database(serial_gateway_sql(gateway_tty) +
                        "CREATE TABLE fault_answers (LFNr INT, Old TEXT, New TEXT);\n"
                        "CREATE TRIGGER send_answered AFTER UPDATE ON send FOR EACH ROW "
                        "INSERT INTO fault_answers SELECT NEW.LFNr, OLD.Antwort, NEW.Antwort FROM DUAL "
                        "WHERE NOT (OLD.Antwort <=> NEW.Antwort);\n", serial_db)
    cable = PtyBridge(gateway_tty, devices_tty)
    serial_stop = threading.Event()
    try:
        run.sim("serial-sim", ["--serial", devices_tty, "--device", "00:04:gk=04"], stdin=True)
        vls = Proc(run, "vls-sim", [os.path.join(run.build, "vls-sim"), endpoint, "--quiet"], stdin=True)
        check(vls.wait_output("listening", 10), "vls-sim did not start: " + vls.errors()[-300:])
        g = run.gateway("LdvLibrary=libQorLDV-sim.so\n", extra_files=["libQorLDV-sim.so"],
                        env={"QUELNET_LDV_SIM_CONTROL": sock})
        serial_g = run.gateway(name="gateway-serial", database=serial_db)
        vls_g = run.gateway("VlsEndpoint=%s\n" % endpoint, computer=VLS_COMPUTER, name="gateway-vls")
        check(wait_until(lambda: os.path.exists(sock), 10), "the LON library's control socket is missing")

        def serial_commands():
            while not serial_stop.wait(0.3):
                queue_serial(run, serial_db)

        threading.Thread(target=serial_commands, daemon=True).start()
        check(wait_until(lambda: lan.latency() is not None, 30), "no command answered before the outage")
        first = queue_serial(run, serial_db)
        check(first is not None and wait_until(lambda: serial_answer(run, serial_db, first) not in (None, "empty"), 15),
              "no serial command answered before the outage: " + serial_g.output()[-400:])
        figures = outage_rounds(run, lan, g, (serial_g, serial_db), vls_g, vls, outage, sock)
    finally:
        serial_stop.set()
        cable.hang_up()
    # The connect after the disconnect drops this computer's rows, as every start does;
    # every row queued after it is answered, and none twice.
    check(wait_until(lambda: run.try_sql("SELECT COUNT(*) FROM e_send WHERE Antwort = 'empty'") == "0", 20),
          "rows left unanswered: %s" % run.try_sql("SELECT COUNT(*) FROM e_send WHERE Antwort = 'empty'"))
    for db, table in ((True, "e_send"), (serial_db, "send")):
        twice = run.sql("SELECT COUNT(*) FROM (SELECT LFNr FROM fault_answers WHERE Old <> 'empty' GROUP BY LFNr) t",
                        database=db)
        check(twice == "0", "%s rows of %s answered twice: %s" % (twice, table, run.sql(
            "SELECT LFNr, Old, New FROM fault_answers WHERE Old <> 'empty' LIMIT 5", database=db)))
    doubled = {t: n for t, n in lan.sends_per_tag().items() if n > 1}
    check(not doubled, "commands sent twice for one row: %s" % list(doubled.items())[:5])
    present = set(run.sql("SELECT LFNr FROM e_send").split())
    kept = sum(1 for _, lfnr, _ in lan.queuer.queued if str(lfnr) in present)
    serial_rows = run.sql("SELECT COUNT(*) FROM send WHERE Antwort <> 'empty'", database=serial_db)
    lon = ldv_ctl(run, sock, "stats").strip()
    # Statements without a login (the disconnect during the outage marks every device
    # offline) are reported once per outage, not once each.
    no_login = g.output().count("Error: getStatement() hdbc == NULL\n")
    check(no_login <= 2, "%d lines of statements without a login in two outages" % no_login)
    for gateway in [g, serial_g, vls_g]:
        run.end_gateway(gateway)
    return ("%d rows queued, %d dropped by the connect, %d answered, %d devices, LON library %s; "
            "serial gateway: %s rows answered (its queued send rows are kept across each reconnect); %s; "
            "no row answered or sent twice" % (
                len(lan.queuer.queued), len(lan.queuer.queued) - kept, kept, lan.eqor_count + len(lan.wum), lon,
                serial_rows, "; ".join(figures)))


def serial_answer(run, database, lfnr):
    return run.try_sql("SELECT Antwort FROM send WHERE LFNr = %d" % lfnr, database)


def outage_rounds(run, lan, g, serial, vls_g, vls, outage, sock):
    """Two outages of `outage` seconds under load. Round 1: every gateway reconnects by itself;
    round 2: the same for the serial and the link-server gateway, while `g` gets a disconnect
    during the outage and a connect after it. Traffic back within 10 s of the server on the LAN
    and on the serial line; the link server sends events while the server is away."""
    serial_g, serial_db = serial
    others = [serial_g, vls_g]
    lan.queuer = Queuer(lan, 600)
    lan.queuer.start()
    figures = []
    try:
        time.sleep(5)
        for with_disconnect in (False, True):
            before = g.output().count("Database server is disconnected.")
            reconnects = {o: o.output().count("Database server reconnected.") for o in [g] + others}
            lon_flood(run, sock, 6000, 5000)  # 200 a second for 30 s
            db_server(run, "stop")
            away = time.monotonic()
            check(wait_until(lambda: g.output().count("Database server is disconnected.") > before, outage + 20),
                  "no 7125 after the server stopped")
            vls.write("flood 2000\n")
            disconnect_took = None
            if with_disconnect:
                done = g.output().count("Datenbank getrennt.")
                t = time.monotonic()
                g.write("D")
                check(wait_until(lambda: g.output().count("Datenbank getrennt.") > done, 30),
                      "disconnect during the outage did not return within 30 s")
                disconnect_took = time.monotonic() - t
                check(disconnect_took <= 11, "disconnect during the outage took %.1f s" % disconnect_took)
            time.sleep(max(0.0, outage - (time.monotonic() - away)))
            db_server(run, "start")
            back = time.monotonic()
            if with_disconnect:
                started = g.output().count("Sende Thread wurde gestartet.")
                g.write("C")
                check(wait_until(lambda: g.output().count("Sende Thread wurde gestartet.") > started, 30),
                      "no connect after the outage")
            for o in ([g] if not with_disconnect else []) + others:
                check(wait_until(lambda: o.output().count("Database server reconnected.") > reconnects[o], 20),
                      "%s: no 7124 after the server came back" % o.name)
                text = o.output()
                check(text.rfind("Database server is disconnected.") < text.rfind("Database server reconnected."),
                      "%s: 7124 not after 7125" % o.name)
            # Traffic back: a command queued now is answered within 10 s of the server.
            check(wait_until(lambda: lan.queue(0) is not None, 10), "cannot queue after the server came back")
            q = lan.queue(0)
            check(q is not None and wait_until(lambda: lan.answer(q[0]) not in (None, "empty"),
                                               max(1.0, 10 - (time.monotonic() - back)), 0.05),
                  "no command answered within 10 s of the server's return")
            lan_back = time.monotonic() - back
            s = queue_serial(run, serial_db)
            check(s is not None and wait_until(lambda: serial_answer(run, serial_db, s) not in (None, "empty"),
                                               max(1.0, 10 - (time.monotonic() - back)), 0.05),
                  "no serial command answered within 10 s of the server's return: " + serial_g.output()[-400:])
            figures.append("traffic back %.1f s (serial %.1f s)" % (lan_back, time.monotonic() - back) +
                           (", disconnect %.1f s" % disconnect_took if disconnect_took is not None else ""))
            for o in [g] + others:
                check(o.alive(), "%s ended: %s" % (o.name, o.errors()[-300:]))
            time.sleep(3)
    finally:
        lan.queuer.stop()
    return figures


def seed(name):
    with open(os.path.join(ROOT, "fuzz", "corpus", name), "rb") as f:
        return f.read()[1:]  # the corpus files begin with a selector byte


def our_udp_port(pid, port):
    """True when the process holds a UDP socket bound to `port`."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[9] in inodes:
                return True
    return False


def scenario_floods(run, mode):
    seconds = figure("FLOOD_SECONDS", mode)
    rate = figure("FLOOD_RATE", mode)
    lan = LanSetup(run, 4, 1, [("TimeLive", 5)])
    g = run.gateway()
    # Simulators that send well-framed telegrams of random content, one per protocol.
    framers = {
        "qor": run.sim("qor-framer", ["--port", "0", "--gateway", "127.0.0.1:%d" % lan.ports["qor"],
                                      "--device", "00:05", "--quiet"], stdin=True),
        "eqor": run.sim("eqor-framer", ["--protocol", "eqor", "--port", "0", "--gateway",
                                        "127.0.0.1:%d" % lan.ports["eqor"], "--device", "55:66:77:88:01",
                                        "--quiet"], stdin=True),
        "wum": run.sim("wum-framer", ["--protocol", "wum", "--port", "0", "--gateway",
                                      "127.0.0.1:%d" % lan.ports["wum"], "--device", "02", "--quiet"], stdin=True),
    }
    names = {"qor": "00:05", "eqor": "55:66:77:88:01", "wum": "02"}
    seeds = {"qor": [seed("qor_parser/command"), seed("qor_parser/status_and_ack")],
             "eqor": [seed("eqor_parser/status_request"), seed("eqor_receive/status_answer")],
             "wum": [seed("wum_parser/example")],
             "xport": [seed("xport_reply/search_reply"), seed("xport_reply/d0_answer")]}
    targets = [("qor", lan.ports["qor"]), ("eqor", lan.ports["eqor"]), ("wum", lan.ports["wum"])]
    if our_udp_port(g.pid, 30718):
        targets.append(("xport", 30718))
    check(wait_until(lambda: lan.latency() is not None, 30), "no command answered before the floods")
    idle = sorted(lan.latency() for _ in range(3))[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rng = random.Random(23)

    def flood(kind, port, duration):
        sent = 0
        end = time.monotonic() + duration
        while time.monotonic() < end:
            slot = time.monotonic()
            for _ in range(max(1, rate // 20)):
                choice = rng.randrange(4)
                if choice == 0:
                    data = rng.randbytes(rng.randrange(1, 600))
                elif choice == 1:
                    s = rng.choice(seeds[kind])
                    data = s[:rng.randrange(1, len(s))]
                elif choice == 2 and kind == "xport":
                    # Search replies from random MAC addresses.
                    data = bytes([0, 0, 0, 0xF7]) + rng.randbytes(20) + rng.randbytes(6)
                elif choice == 2:
                    framers[kind].write("send %s%s\n" % (names[kind], "".join(
                        " %02X" % b for b in rng.randbytes(rng.randrange(1, 40)))))
                    sent += 1
                    continue
                else:
                    s = bytearray(rng.choice(seeds[kind]))
                    s[rng.randrange(len(s))] = rng.randrange(256)
                    data = bytes(s)
                sock.sendto(data, ("127.0.0.1", port))
                sent += 1
            time.sleep(max(0.0, 0.05 - (time.monotonic() - slot)))
        return sent

    flood("qor", lan.ports["qor"], 2)  # warm-up: buffers and the allocator's quarantine settle
    time.sleep(1)
    rss0 = g.rss_kib()
    figures = []
    worst = 0.0
    for kind, port in targets:
        lines0 = len(g.output().splitlines())
        result = {}
        t = threading.Thread(target=lambda: result.update(sent=flood(kind, port, seconds)), daemon=True)
        t.start()
        time.sleep(seconds / 3)
        lat = sorted(lan.latency() for _ in range(3))[1]
        t.join(seconds + 30)
        lines = len(g.output().splitlines()) - lines0
        worst = max(worst, lat)
        figures.append("%s %d sent, latency %.2f s, %.1f lines/s" % (kind, result.get("sent", 0), lat,
                                                                      lines / seconds))
        check(g.alive(), "the gateway ended during the %s flood: %s" % (kind, g.errors()[-300:]))
        if kind == "xport":
            # One line per newly found adapter: bounded by the gateway's cap of 4096 adapters, not by time.
            check(lines <= 4096 + 50 * seconds, "xport flood: %d log lines" % lines)
        else:
            check(lines / seconds <= 50, "%s flood: %.1f log lines per second" % (kind, lines / seconds))
        # Idle latency is a send-thread round or two; a loaded machine adds up to a second.
        check(lat < max(2 * idle, idle + 1.0), "%s flood: latency %.2f s against %.2f s idle" % (kind, lat, idle))
    time.sleep(1)
    rss1 = g.rss_kib()
    sock.close()
    run.end_gateway(g)
    check(rss1 <= rss0 * 1.10, "resident memory %d KiB -> %d KiB" % (rss0, rss1))
    return "idle latency %.2f s; %s; RSS %d -> %d KiB (%+.1f %%)%s" % (
        idle, "; ".join(figures), rss0, rss1, 100.0 * (rss1 - rss0) / rss0,
        "" if len(targets) == 4 else "; XPort port 30718 held by another process, not flooded")


def scenario_soak(run, mode):
    seconds = figure("SOAK_SECONDS", mode)
    warmup = figure("SOAK_WARMUP", mode)
    lan = LanSetup(run, 10, 2, [("TimeLive", 5)])
    # Without the allocator's quarantine: while it fills (megabytes of freed
    # blocks, minutes at this rate) it looks like growth in the samples.
    g = run.gateway(env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"})
    queuer = Queuer(lan, seconds + 60)
    queuer.start()
    samples = []
    start = time.monotonic()
    try:
        while time.monotonic() - start < seconds:
            time.sleep(min(10, max(0.0, seconds - (time.monotonic() - start))))
            check(g.alive(), "the gateway ended: " + g.errors()[-300:])
            samples.append((time.monotonic() - start, g.rss_kib(), g.fds(), g.threads()))
    finally:
        queuer.stop()
    late = [s for s in samples if s[0] >= warmup]
    check(len(late) >= 3, "too few samples after the warm-up")
    # Least-squares slope of resident memory, in per cent of its mean per 10 minutes.
    n = len(late)
    mt = sum(s[0] for s in late) / n
    mr = sum(s[1] for s in late) / n
    slope = sum((s[0] - mt) * (s[1] - mr) for s in late) / sum((s[0] - mt) ** 2 for s in late)
    per10 = 100.0 * slope * 600 / mr
    fds = sorted(set(s[2] for s in late))
    threads = sorted(set(s[3] for s in late))
    answered = int(run.sql("SELECT COUNT(*) FROM e_send WHERE Antwort <> 'empty'"))
    run.end_gateway(g)
    check(len(fds) == 1, "open descriptors changed: %s" % fds)
    check(len(threads) == 1, "threads changed: %s" % threads)
    shown = " ".join("%d@%.0fs" % (s[1], s[0]) for s in samples)
    # The long form fits a slope over two hours. The short one is too short for
    # that (one step of the allocator in 80 s reads as several per cent per 10
    # min): there, memory after the warm-up must stay within 1 % of its peak
    # during the warm-up, which a leak of a few hundred bytes per row exceeds.
    peak_warm = max([s[1] for s in samples if s[0] < warmup] or [late[0][1]])
    growth = 100.0 * (max(s[1] for s in late) - peak_warm) / peak_warm
    if mode == "long":
        check(per10 < 1.0, "resident memory grows %.2f %% per 10 min (KiB: %s)" % (per10, shown))
    else:
        check(growth < 1.0, "resident memory %.2f %% above its warm-up peak (KiB: %s)" % (growth, shown))
    return ("%d s, %d samples, %d rows queued, %d answered; RSS %d..%d KiB, %+.2f %% over the warm-up peak, "
            "slope %+.2f %%/10 min; fds %d; threads %d" % (
                seconds, len(samples), len(queuer.queued), answered, min(s[1] for s in late), max(s[1] for s in late),
                growth, per10, fds[0], threads[0]))


def gateway_params_sql(communication, lan, lon, service=0, computer=COMPUTER):
    return ("INSERT INTO quelnet_param (Computer, LastDatabase, Communication, LanOn, LonOn, TC65On, Service, "
            "TimeDateInterval) VALUES ('%s', DATABASE(), %d, %d, %d, 0, %d, 0);\n" %
            (computer, communication, lan, lon, service))


def ldv_ctl(run, sock, *command):
    r = subprocess.run([os.path.join(run.build, "ldv_sim_ctl"), sock] + list(command), capture_output=True,
                       text=True, timeout=20)
    check(r.returncode == 0, "ldv_sim_ctl %s: %s %s" % (command[0], r.stdout.strip()[:200], r.stderr.strip()[:200]))
    return r.stdout


def lon_flood(run, sock, count, period_us):
    """The LON library delivers `count` explicit messages, one every `period_us`, on a thread of its own."""
    ldv_ctl(run, sock, "flood", str(count), str(period_us), "33", "03", "00", "05", "00", "45", "01", "02", "41")


def connect_rounds(g, rounds, after_connect):
    """`rounds` times D then C; the slowest disconnect and connect."""
    slowest_d = slowest_c = 0.0
    for _ in range(rounds):
        done = g.output().count("Datenbank getrennt.")
        t = time.monotonic()
        g.write("D")
        check(wait_until(lambda: g.output().count("Datenbank getrennt.") > done, 20), "disconnect did not return")
        slowest_d = max(slowest_d, time.monotonic() - t)
        started = g.output().count("Sende Thread wurde gestartet.")
        t = time.monotonic()
        g.write("C")
        check(wait_until(lambda: g.output().count("Sende Thread wurde gestartet.") > started, 30),
              "connect did not return")
        slowest_c = max(slowest_c, time.monotonic() - t)
        check(g.alive(), "the gateway ended: " + g.errors()[-300:])
        after_connect()
    return slowest_d, slowest_c


def scenario_teardown(run, mode):
    rounds = figure("TEARDOWN_ROUNDS", mode)
    figures = []
    # The LON library delivering explicit messages at 1 kHz on its own thread.
    sock = os.path.join(run.work, "ldv.sock")
    run.create_database(gateway_params_sql(3, 0, 1))
    g = run.gateway("LdvLibrary=libQorLDV-sim.so\n", extra_files=["libQorLDV-sim.so"],
                    env={"QUELNET_LDV_SIM_CONTROL": sock})
    check(wait_until(lambda: os.path.exists(sock), 10), "the LON library's control socket is missing")

    lon_flood(run, sock, 20000, 1000)
    time.sleep(1)
    threads0 = g.threads()
    d, c = connect_rounds(g, rounds, lambda: lon_flood(run, sock, 20000, 1000))
    time.sleep(1)
    threads1 = g.threads()
    stats = ldv_ctl(run, sock, "stats").strip()
    run.end_gateway(g)
    check(threads1 == threads0, "LON library: %d threads before the rounds, %d after" % (threads0, threads1))
    figures.append("LON library: %d rounds under a 1 kHz flood, disconnect <= %.1f s, connect <= %.1f s, "
                   "threads %d (%s)" % (rounds, d, c, threads1, stats))

    # The link server sending an event flood.
    run.children.remove(g)
    run.sql("DROP DATABASE `%s`" % run.database, database=False)
    endpoint = "unix:" + os.path.join(run.work, "vls.sock")
    vls = Proc(run, "vls-sim", [os.path.join(run.build, "vls-sim"), endpoint, "--quiet"], stdin=True)
    check(vls.wait_output("listening", 10), "vls-sim did not start: " + vls.errors()[-300:])
    run.create_database(gateway_params_sql(2, 0, 1))
    g = run.gateway("VlsEndpoint=%s\n" % endpoint)
    vls.write("flood 10000\n")
    time.sleep(1)
    threads0 = g.threads()
    d, c = connect_rounds(g, rounds, lambda: vls.write("flood 10000\n"))
    time.sleep(1)
    threads1 = g.threads()
    run.end_gateway(g)
    check(threads1 == threads0, "link server: %d threads before the rounds, %d after" % (threads0, threads1))
    figures.append("link server: %d rounds under event floods, disconnect <= %.1f s, connect <= %.1f s, "
                   "threads %d" % (rounds, d, c, threads1))
    return "; ".join(figures) + "; no sanitizer report"


# Texts that would end a literal, escape its quote, end the statement or start a comment.
HOSTILE_TEXTS = [
    "it's",
    "a\\' OR '1'='1",
    "x'; DROP TABLE fault_canary; --",
    "back\\slash\\",
    "c /* comment */ -- # done",
    "\"double\" `tick`",
]


def scenario_sql(run, mode):
    sock = os.path.join(run.work, "ldv.sock")
    run.create_database(gateway_params_sql(3, 0, 1, service=1) +
                        "CREATE TABLE fault_canary (Id INT PRIMARY KEY, Text VARCHAR(64));\n"
                        "INSERT INTO fault_canary VALUES (1, 'untouched');\n")
    # The library's version text is written into the log at the open; its log texts as they come.
    hostile_version = "1.0'); DELETE FROM fault_canary; -- \\"
    g = run.gateway("LdvLibrary=libQorLDV-sim.so\n", extra_files=["libQorLDV-sim.so"],
                    env={"QUELNET_LDV_SIM_CONTROL": sock})
    check(wait_until(lambda: os.path.exists(sock), 10), "the LON library's control socket is missing")
    ldv_ctl(run, sock, "version", hostile_version)
    for text in HOSTILE_TEXTS:
        ldv_ctl(run, sock, "text", text)
    # The version is read when the channel opens.
    connect_rounds(g, 1, lambda: None)
    missing = []

    def stored(text):
        # Compared in the client, not in SQL: the texts must not be written into a statement here either.
        rows = run.sql("SELECT HEX(Text) FROM monitor").split()
        return any(text.encode("utf-8").hex().upper() in r for r in rows)

    for text in HOSTILE_TEXTS + [hostile_version]:
        if not wait_until(lambda: stored(text), 10, 0.2):
            missing.append(text)
    canary = run.sql("SELECT COUNT(*), MAX(Text) FROM fault_canary")
    run.end_gateway(g)
    check(not missing, "texts not stored as given: %s" % missing)
    check(canary == "1\tuntouched", "the canary table changed: %s" % canary)
    return "%d texts with quotes, backslashes, ; and comment markers stored as given; canary untouched" % (
        len(HOSTILE_TEXTS) + 1)


class PtyBridge:
    """A null-modem cable between two programs' serial ports: two pseudo-terminals reached
    through links `a` and `b`, their master sides relayed by a thread. hang_up() takes the
    cable away (both terminal sides hang up, the links go); reconnect() brings a new one."""

    def __init__(self, a, b):
        self.links = (a, b)
        self.thread = None
        self.reconnect()

    def reconnect(self):
        self.masters = []
        for link in self.links:
            master, slave = pty.openpty()
            name = os.ttyname(slave)
            os.close(slave)  # only the program holds the terminal side: closing the master hangs it up
            os.set_blocking(master, False)
            self.masters.append(master)
            os.symlink(name, link + ".new")
            os.replace(link + ".new", link)
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.relay, daemon=True)
        self.thread.start()

    def relay(self):
        a, b = self.masters
        while True:
            ready, _, _ = select.select([a, b, self.stop_r], [], [], 1.0)
            if self.stop_r in ready:
                return
            moved = False
            for src, dst in ((a, b), (b, a)):
                if src not in ready:
                    continue
                try:
                    data = os.read(src, 4096)
                    # What the other side cannot take (its port is not open) is lost, as on a cable.
                    os.write(dst, data)
                    moved = moved or bool(data)
                except OSError:
                    pass
            if not moved:  # a side whose port is closed reports a hang-up until it is opened
                time.sleep(0.02)

    def hang_up(self):
        if not self.thread:
            return
        os.write(self.stop_w, b"x")
        self.thread.join(5)
        self.thread = None
        for fd in self.masters + [self.stop_r, self.stop_w]:
            os.close(fd)
        for link in self.links:
            if os.path.lexists(link):
                os.unlink(link)


def modem_lines(proc):
    """What the modem simulator received, split into lines (a text ends with its Ctrl-Z)."""
    data = bytearray()
    for line in proc.output().splitlines():
        if line.startswith("rx "):
            data += bytes(int(h, 16) for h in line[3:].split())
    return [x for x in re.split(r"\r\n|\r|\n|(?<=\x1a)", data.decode("latin-1")) if x]


COMMON_PARAMS = {"TlgRepeatNumber": 0, "TimeLive": 10, "TlgTimeout": 3, "PacketTime": 100, "StatusTimeout": 5,
                 "TlgBlock": 2, "TlgBlockDelay": 5, "StatusRepeatNumber": 2, "TimeLiveHbqIO": 0,
                 "TimeLiveRW87": 0, "EsEdUpdateIntervall": 0}


def line_config(quelnet_param, drivers, computer=COMPUTER):
    """The gateway's row (Communication, LanOn, LonOn, TC65On) and full parameter sets of `drivers`."""
    rows = []
    for driver, given in drivers.items():
        params = dict(COMMON_PARAMS)
        params.update(given)
        rows += ["('%s', '%s', '%s', '%s')" % (computer, driver, k, v) for k, v in params.items()]
    return ("INSERT INTO quelnet_param (Computer, LastDatabase, Communication, LanOn, LonOn, TC65On, Service, "
            "TimeDateInterval) VALUES ('%s', DATABASE(), %s, 0, 0);\n"
            "INSERT INTO communication_param (Computer, Driver, Param_Name, Value) VALUES\n%s;\n" %
            (computer, quelnet_param, ",\n".join(rows)))


def serial_gateway_sql(gateway_tty):
    """A gateway on a serial line (its port `gateway_tty`) with one Qor device, 00005, on it."""
    return (line_config("0, 0, 0, 0", {"RS232": {"ComDevice": gateway_tty, "ComPort": 1, "TimeLive": 1,
                                                 "TlgTimeout": 1}}) +
            "INSERT INTO parameter (Adresse, LON, Computer) VALUES (5, 'MAC5', '%s');\n"
            "INSERT INTO xportdoors (MacAddress, ipAddress, Computer) VALUES ('MAC5', '127.0.0.1', '%s');\n"
            "INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (5, ' 04', '1');\n"
            "INSERT INTO status (Adresse, Telegramm, AddressInt) VALUES (' 00 04', ' 11', 5);\n" %
            (COMPUTER, COMPUTER))


def queue_serial(run, database=True):
    """Queues one command to the serial device 00005; its LFNr, or None while the server is away."""
    lfnr = run.try_sql("INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse) "
                       "VALUES (' 00 04 00 4F 04 01', 'empty', 0, 1, '%s', 0); SELECT LAST_INSERT_ID();" % COMPUTER,
                       database)
    return int(lfnr) if lfnr else None


def cpu_shares(g, seconds):
    """The shares of a core the gateway uses over `seconds`: all its threads but the send
    thread, and the send thread."""
    cpu, send, start = g.cpu_seconds(), g.send_thread_cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    took = time.monotonic() - start
    send = (g.send_thread_cpu_seconds() - send) / took
    return max(0.0, (g.cpu_seconds() - cpu) / took - send), send


def lost_line_figures(g, outage, port, lose):
    """Measures the gateway's CPU before, calls `lose` (the line goes), waits out the outage and
    checks: the loss reported, 7003 at most once per 2 s, no spin: the threads other than the
    send thread under 5 % of a core while the line is gone. The send thread's rounds are paced
    by their own pause whether a line is there or not; their share (the idle queue reads, which
    vary with the machine's load) is a figure, not a check."""
    idle, idle_send = cpu_shares(g, 3)
    lose()
    gone = time.monotonic()
    read_error = "Fehler beim lesen der COM%d Schnittstelle" % port
    # Reported once: by the read thread (7003), or by a write that failed first.
    check(wait_until(lambda: read_error in g.output() or "COM%d: " % port in g.output().split(
        "COM%d: /" % port, 1)[-1], 5), "loss of COM%d not reported: %s" % (port, g.output()[-600:]))
    time.sleep(max(0.0, 1.0 - (time.monotonic() - gone)))
    busy, busy_send = cpu_shares(g, max(1.0, outage - (time.monotonic() - gone)))
    away = time.monotonic() - gone
    n = g.output().count(read_error)
    check(n <= 1 + away / 2, "COM%d: %d read errors reported in %.0f s" % (port, n, away))
    check(busy < 0.05, "the gateway's threads besides the send thread used %.1f %% of a core while COM%d "
          "was gone (%.1f %% before)" % (busy * 100, port, idle * 100))
    return away, "CPU %.1f %% of a core meanwhile besides the send thread (%.1f %% before), send thread " \
        "%.1f %% (%.1f %% before)" % (busy * 100, idle * 100, busy_send * 100, idle_send * 100)


def scenario_lineloss(run, mode):
    outage = figure("LINE_OUTAGE", mode)
    return "; ".join([serial_line_loss(run, outage), modem_line_loss(run, outage)])


def serial_line_loss(run, outage):
    """The serial line, taken away while commands to its device flow."""
    gateway_tty, devices_tty = os.path.join(run.work, "ttyGateway"), os.path.join(run.work, "ttyDevices")
    run.create_database(serial_gateway_sql(gateway_tty))
    cable = PtyBridge(gateway_tty, devices_tty)
    stop = threading.Event()

    def commands():
        while not stop.wait(0.3):
            queue_serial(run)

    queuer = threading.Thread(target=commands, daemon=True)
    try:
        device = run.sim("serial-sim", ["--serial", devices_tty, "--device", "00:04:gk=04"], stdin=True)
        g = run.gateway()
        queuer.start()
        received = lambda: device.output().count("rx 00:04")
        check(wait_until(lambda: received() >= 2, 15), "no traffic on the serial line: " + g.output()[-400:])
        away, cpu = lost_line_figures(g, outage, 1, cable.hang_up)
        before = received()
        cable.reconnect()
        back = time.monotonic()
        check(wait_until(lambda: received() > before, 5), "no serial traffic within 5 s of the line's return")
        figure_text = "serial line away %.0f s, %s, traffic back %.1f s" % (away, cpu, time.monotonic() - back)
        stop.set()
        queuer.join(10)
        run.end_gateway(g)
        return figure_text
    finally:
        stop.set()
        cable.hang_up()


def modem_line_loss(run, outage):
    """The modem's line, taken away while an SMS waits for the modem's prompt."""
    modem_tty = os.path.join(run.work, "ttyModem")
    lan = {"LanPort": free_udp_port(), "LanPortEqor": free_udp_port(), "LanPortWum": free_udp_port(),
           "LanAesLenght": 16, "LanAesKey": "", "LanAesOn": 0, "LeitrechnerIP": "", "TlgNumberInPacket": 200}
    run.create_database(
        line_config("3, 1, 0, 1", {"LAN": lan, "TC65": {"ComDevice": modem_tty, "ComPort": 2, "TlgTimeout": 30}}) +
        # 00007: a device reached by SMS.
        "INSERT INTO parameter (Adresse, LON, Computer) VALUES (7, ' 00 00 00 00 00 00', '%s');\n"
        "INSERT INTO gsmdoors (Address, Number) VALUES (7, '491701234567');\n"
        "INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (7, ' 04', '1');\n" % COMPUTER)
    modems = []

    def start_modem():
        m = Proc(run, "modem-%d" % len(modems), [os.path.join(run.build, "modem_sim"), "--pin", "1234"], stdin=True)
        check(m.wait_output("\n", 10), "modem simulator did not start: " + m.errors()[-300:])
        first = m.output().split("\n", 1)[0]
        check(first.startswith("port /dev/"), "modem simulator: " + first)
        os.symlink(first[5:], modem_tty + ".new")
        os.replace(modem_tty + ".new", modem_tty)
        modems.append(m)
        return m

    set_up = lambda m: any(line.startswith("AT+CPMS") for line in modem_lines(m))
    modem = start_modem()
    g = run.gateway(quelnet_keys="GsmPin=1234\nGsmAccessCode=246810\n")
    check(wait_until(lambda: set_up(modem), 30), "modem not set up: " + g.output()[-400:])
    modem.write("hold on\n")
    run.sql("INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse) "
            "VALUES (' 00 06 00 56 04 01', 'empty', 0, 1, '%s', 0)" % COMPUTER)
    check(wait_until(lambda: any(line.startswith("AT+CMGS=") for line in modem_lines(modem)), 30),
          "the SMS did not begin: " + g.output()[-400:])

    def lose_modem():
        modem.stop()
        os.unlink(modem_tty)

    away, cpu = lost_line_figures(g, outage, 2, lose_modem)
    check("GSM: Leitung zum Modem unterbrochen; SMS nicht gesendet." in g.output(), "the held SMS was not given up")
    modem = start_modem()
    back = time.monotonic()
    check(wait_until(lambda: set_up(modem), 10), "modem not set up within 10 s: %s" % modem_lines(modem))
    modem_back = time.monotonic() - back
    time.sleep(2)  # what the gateway sends next
    lines = modem_lines(modem)
    for i, line in enumerate(lines):
        check(not line.endswith("\x1a") or (i > 0 and lines[i - 1].startswith("AT+CMGS=")),
              "text typed in command mode: %r" % lines[max(0, i - 2):i + 1])
    run.end_gateway(g)
    return "modem line away %.0f s, %s, set up again %.1f s, no text in command mode" % (away, cpu, modem_back)


STANDBY_WAITS = "wartet als Standby"


def standby_serves(proc, after=0):
    """Whether `proc` logged that it serves the pair's computer, after output position `after`."""
    return ("bedient %s (Sperrverbindung" % COMPUTER) in proc.output()[after:]


def scenario_standby(run, mode):
    """Two gateways of a standby pair on one server, each bound to its own loopback address, EQor devices on
    the simulator (it records the sender and the time of every request), command rows queued without pause:
    the serving one killed, then the serving one frozen, then a hand-back by a command row."""
    takeover = figure("STANDBY_TAKEOVER", mode)
    freeze = figure("STANDBY_FREEZE", mode)
    check(freeze > takeover + 3, "STANDBY_FREEZE must exceed STANDBY_TAKEOVER by more than 3 s")
    lan = LanSetup(run, 4, 0, [("StatusTimeout", 2)],
                   "UPDATE quelnet_param SET WatchdogInterval = 1000;\n", sim_args=["--senders"])
    address = {"a": "127.0.0.2", "b": "127.0.0.3"}

    def keys(side):
        return ("StandbyFor=%s\nStandbyTakeover=%d\nStandbyCheck=500\nLanBindAddress=%s\n" %
                (COMPUTER, takeover, address[side]))

    a = run.gateway(keys("a"), name="gateway-a")
    check(wait_until(lambda: standby_serves(a), 20), "the first gateway does not serve: " + a.output()[-300:])
    b = run.gateway(keys("b"), computer=COMPUTER + "-b", name="gateway-b", started=STANDBY_WAITS)
    queuer = Queuer(lan, 600)
    queuer.start()
    figures = []
    try:
        check(wait_until(lambda: lan.latency() is not None, 30), "no command answered by the first gateway")

        # (a) the serving gateway killed: the standby serves within 20 s.
        b_mark = len(b.output())
        killed = time.monotonic()
        a.p.send_signal(signal.SIGKILL)
        a.p.wait(10)
        check(wait_until(lambda: standby_serves(b, b_mark), 20),
              "the standby did not serve within 20 s of SIGKILL: " + b.output()[b_mark:][-400:])
        figures.append("kill->serving %.1f s" % (time.monotonic() - killed))
        check(lan.latency(20) < 20, "no command answered after the takeover")

        # The first gateway back: it finds the lock held and waits.
        a = run.gateway(keys("a"), name="gateway-a2", started=STANDBY_WAITS)

        # (b) the serving gateway frozen: the other one ends its lock connection and serves; once it runs
        # again the frozen one sends nothing, says it lost the lock and waits.
        a_mark = len(a.output())
        frozen = time.monotonic()
        b.p.send_signal(signal.SIGSTOP)
        stopped_ms = int(time.time() * 1000)
        check(wait_until(lambda: standby_serves(a, a_mark), takeover + 20),
              "no takeover from the frozen gateway: " + a.output()[a_mark:][-400:])
        figures.append("freeze->serving %.1f s" % (time.monotonic() - frozen))
        check(lan.latency(20) < 20, "no command answered after the takeover from the frozen gateway")
        time.sleep(max(0.0, freeze - (time.monotonic() - frozen)))  # the freeze's length itself is the fault
        b_mark = len(b.output())
        b.p.send_signal(signal.SIGCONT)
        check(wait_until(lambda: "Sperre für %s verloren" % COMPUTER in b.output()[b_mark:], 10),
              "the frozen gateway did not notice the lost lock: " + b.output()[b_mark:][-400:])
        check(wait_until(lambda: STANDBY_WAITS in b.output()[b_mark:], 15),
              "the frozen gateway does not wait as standby: " + b.output()[b_mark:][-400:])
        after_stop = [m for m in sim_requests(lan) if m[1] == address["b"] and m[2] > stopped_ms + 200]
        check(not after_stop, "the frozen gateway sent %d telegrams after SIGCONT" % len(after_stop))
        check(lan.latency(20) < 20, "no command answered after the frozen gateway came back")

        # (c) hand-back by a command row: the serving one ends its rounds and the other one serves.
        a_mark, b_mark = len(a.output()), len(b.output())
        handed = time.monotonic()
        run.sql("INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer) "
                "VALUES (' 00 00 00 05 01', 'empty', 5, 1, '%s')" % COMPUTER)
        check(wait_until(lambda: standby_serves(b, b_mark), takeover + 20),
              "no hand-back: " + a.output()[a_mark:][-300:] + " | " + b.output()[b_mark:][-300:])
        figures.append("hand-back %.1f s" % (time.monotonic() - handed))
        check(STANDBY_WAITS in a.output()[a_mark:] or "wird übergeben" in a.output()[a_mark:],
              "the handing gateway did not step down: " + a.output()[a_mark:][-300:])
        check(lan.latency(20) < 20, "no command answered after the hand-back")
    finally:
        queuer.stop()

    # Every row answered, none twice; no device heard both gateways within one second.
    rows = [lfnr for _, lfnr, _ in queuer.queued]
    check(rows, "no rows queued")
    check(wait_until(lambda: run.sql("SELECT COUNT(*) FROM e_send WHERE Antwort = 'empty'") == "0", 30),
          "rows left unanswered: " + run.sql("SELECT GROUP_CONCAT(LFNr) FROM e_send WHERE Antwort = 'empty'"))
    twice = run.sql("SELECT COUNT(*) FROM (SELECT LFNr FROM fault_answers WHERE Old <> 'empty' "
                    "GROUP BY LFNr) t")
    check(twice == "0", "%s rows answered twice" % twice)
    both = {}
    for device, sender, ms in sim_requests(lan):
        both.setdefault((device, ms // 1000), set()).add(sender)
    overlap = sorted(k for k, v in both.items() if len(v) > 1)
    check(not overlap, "a device heard both gateways within one second: %s" % overlap[:3])
    run.end_gateway(a)
    run.end_gateway(b)
    return "%d rows, %s" % (len(rows), ", ".join(figures))


def sim_requests(lan):
    """(device, sender address, receipt time in ms) of every request the EQor simulator received."""
    out = []
    for line in lan.eqor.output().splitlines():
        m = re.match(r"rx (\S+) from=([0-9.]+):\d+ ms=(\d+) ", line)
        if m:
            out.append((m.group(1), m.group(2), int(m.group(3))))
    return out


SCENARIOS = [("restart", scenario_restart), ("lineloss", scenario_lineloss), ("floods", scenario_floods),
             ("sql", scenario_sql), ("teardown", scenario_teardown), ("soak", scenario_soak),
             ("standby", scenario_standby)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="short", choices=["short", "long"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--db-state", required=True)
    parser.add_argument("--db-port", type=int, required=True)
    parser.add_argument("--keep", action="store_true", help="keep the scenarios' databases")
    parser.add_argument("only", nargs="*")
    args = parser.parse_args()
    known = [n for n, _ in SCENARIOS]
    for name in args.only:
        if name not in known:
            print("unknown scenario %s (known: %s)" % (name, " ".join(known)), file=sys.stderr)
            return 2
    # The allocator's quarantine of freed blocks would look like growth in the memory figures.
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4"
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    failed = 0
    for name, fn in SCENARIOS:
        if args.only and name not in args.only:
            continue
        run = Run(args, name)
        started = time.monotonic()
        try:
            figures = fn(run, args.mode)
            print("PASS %s %s (%.0f s)" % (name, figures, time.monotonic() - started), flush=True)
        except Fail as e:
            failed += 1
            print("FAIL %s %s (logs in %s)" % (name, e, run.work), flush=True)
        except Exception as e:  # a broken scenario fails, it never hangs or passes
            failed += 1
            print("FAIL %s %s: %s (logs in %s)" % (name, type(e).__name__, e, run.work), flush=True)
        finally:
            run.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
