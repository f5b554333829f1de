#!/usr/bin/env bash
# Two score service instances on one PostgreSQL database, submitting at once: every submission
# is stored and each board's record ends with the highest score. Then a forged record is removed
# with --remove-name while both run, and both show the record back with its rightful holder.
# A statement failing for its own reason is answered "busy" without taking the connection for lost.
# Then PostgreSQL restarts under submissions, twice: meanwhile they are answered "busy", each
# outage is logged once with its reason, afterwards both instances store again, and every
# acknowledged submission is in the database; a quiet instance notices a restart by itself. Starts a private PostgreSQL server in a temporary
# directory; skipped (77) when no PostgreSQL server is installed.
set -euo pipefail
# Runs a shell command every 0.1 s until it succeeds, at most N times; fails when it never does.
eventually() {
  local tries=$1 _
  for _ in $(seq "$tries"); do
    eval "$2" && return 0
    sleep 0.1
  done
  return 1
}
build=$1
initdb=$(ls /usr/lib/postgresql/*/bin/initdb 2>/dev/null | sort -V | tail -n 1 || true)
[ -x "$initdb" ] || { echo "no PostgreSQL server installed: skipped"; exit 77; }
bin=$(dirname "$initdb")
work=$(mktemp -d)
chmod 755 "$work"
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  as_pg "$bin/pg_ctl" -D "$work/pg" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
[ "$(id -u)" -eq 0 ] && chown postgres "$work"

# Fixed ports below the kernel's ephemeral range (32768 and up), where the other tests' services
# and clients take theirs: PostgreSQL on 25000-27999, the instances on 20000-24001.
pgport=$((25000 + RANDOM % 3000))
as_pg "$initdb" -D "$work/pg" -U postgres --auth=trust >/dev/null
# One role signs in with a password, as on a real server.
sed -i '1i host all scorer 127.0.0.1/32 scram-sha-256' "$work/pg/pg_hba.conf"
as_pg "$bin/pg_ctl" -D "$work/pg" -l "$work/pg.log" -w -t 60 \
  -o "-p $pgport -k $work -c listen_addresses=127.0.0.1" start >/dev/null

url="postgresql://postgres@127.0.0.1:$pgport/postgres"
portA=$((20000 + RANDOM % 4000)); portB=$((portA + 1))
for port in $portA $portB; do
  "$build/server/zimble-scored" --listen "127.0.0.1:$port" --db "$url" --rate-limit 0 --quiet 2>"$work/log.$port" &
  pids+=($!)
done
for port in $portA $portB; do
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  curl -sf "http://127.0.0.1:$port/health" >/dev/null || { echo "the instance on $port did not start: $(cat "$work/log.$port")"; exit 1; }
done

total=200
seq 1 $total | xargs -P 16 -I{} bash -c '
  i={}; port=$(( i % 2 ? '"$portA"' : '"$portB"' ))
  a=$i; b=$(('"$total"' - i)); c=$((i % 17)); d=$i
  curl -sf "http://127.0.0.1:$port/zm2.asp?$a&$b&$c&$d&P$i&$((2*a + 3*b + 5*c + 4*d))" >/dev/null'

reply=$(curl -sf "http://127.0.0.1:$portA/zm2.asp?0&0&0&0&Peek&0")
IFS='|' read -r -a f <<<"$reply"
[ "${f[1]}|${f[2]}|${f[3]}|${f[4]}" = "200|199|16|200" ] || { echo "wrong records: $reply"; exit 1; }
[ "${f[5]}" = "P200" ] && [ "${f[6]}" = "P1" ] && [ "${f[8]}" = "P200" ] || { echo "wrong holders: $reply"; exit 1; }
count=$(as_pg "$bin/../bin/psql" -h "$work" -p "$pgport" -U postgres -Atc "SELECT count(*) FROM submissions" 2>/dev/null \
        || psql -h 127.0.0.1 -p "$pgport" -U postgres -Atc "SELECT count(*) FROM submissions")
[ "$count" = "$((total + 1))" ] || { echo "expected $((total + 1)) submissions, found $count"; exit 1; }

# Moderation while both instances serve: the forged record goes, the earlier one comes back.
curl -sf "http://127.0.0.1:$portA/zm2.asp?999999&0&0&0&Forger&1999998" | grep -q "Congratulations! New world record on 4 x 4" ||
  { echo "the forged submission was not stored"; exit 1; }
out=$("$build/server/zimble-scored" --db "$url" --remove-name Forger)
grep -q "4 x 4: record 999999 by Forger -> 200 by P200" <<<"$out" || { echo "unexpected moderation output: $out"; exit 1; }
for port in $portA $portB; do
  ok=
  for _ in $(seq 30); do
    reply=$(curl -sf "http://127.0.0.1:$port/zm2.asp?bad")
    if [ "$(cut -d'|' -f2,6 <<<"$reply")" = "200|P200" ] && ! curl -sf "http://127.0.0.1:$port/zimble1.asp" | grep -q Forger; then
      ok=1; break
    fi
    sleep 0.1
  done
  [ -n "$ok" ] || { echo "instance on $port still shows the removed record: $reply"; exit 1; }
done
# A replay checked by one instance is marked on the other's page: tiles 0 to 4 four times each,
# one clock cycle, make a ZQ of 683.3104, sent as 683.
curl -sf "http://127.0.0.1:$portA/zm2.asp?683&0&0&0&Replayer&1366" >/dev/null
verdict=$(curl -sf "http://127.0.0.1:$portB/zr.asp?Replayer&4.683.1.AAAABBBBCCCCDDDDEEEE")
grep -q "Verified: 4 x 4\." <<<"$verdict" || { echo "the replay was not verified: $verdict"; exit 1; }
forged=$(curl -sf "http://127.0.0.1:$portB/zr.asp?Replayer&4.683.200.AAAABBBBCCCCDDDDEEEE")
grep -q "Not verified: 4 x 4\." <<<"$forged" || { echo "a forged replay was verified: $forged"; exit 1; }
eventually 30 'curl -sf "http://127.0.0.1:$portA/zimble1.asp?name=Replayer" | grep -q '\''data-verified="yes"'\''' || { echo "the other instance does not mark the verified replay"; exit 1; }
# A new record through one instance shows on the other's page without its poll (LISTEN/NOTIFY).
curl -sf "http://127.0.0.1:$portA/zm2.asp?0&0&0&777&Notified&3108" >/dev/null
eventually 30 'curl -sf "http://127.0.0.1:$portB/zimble1.asp" | grep -q Notified' || { echo "the other instance does not show the new record"; exit 1; }

# A statement that fails for its own reason (a trigger that raises) is answered "busy" and logged
# as what it is, not taken for a lost connection; once the trigger is gone both store again.
as_pg "$bin/psql" -h "$work" -p "$pgport" -U postgres -qAt >/dev/null <<'SQL'
CREATE FUNCTION refuse_submissions() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION 'submissions closed by the test'; END $$;
CREATE TRIGGER refuse BEFORE INSERT ON submissions FOR EACH ROW EXECUTE FUNCTION refuse_submissions();
SQL
for port in $portA $portB; do
  out=$(curl -s -w ' %{http_code}' "http://127.0.0.1:$port/zm2.asp?5&0&0&0&Refused&10")
  case "$out" in
    *" 503") grep -q "busy" <<<"$out" || { echo "a 503 without busy: $out"; exit 1; } ;;
    *) echo "answered while every insert fails: $out"; exit 1 ;;
  esac
done
as_pg "$bin/psql" -h "$work" -p "$pgport" -U postgres -qAtc "DROP TRIGGER refuse ON submissions" >/dev/null
for port in $portA $portB; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/zm2.asp?5&0&0&0&Refused&10")
  [ "$code" = 200 ] || { echo "instance on $port does not store again after a failed statement: $code"; cat "$work/log.$port"; exit 1; }
  grep -q "failed: .*submissions closed by the test" "$work/log.$port" ||
    { echo "the failed statement is not logged with its reason:"; cat "$work/log.$port"; exit 1; }
  ! grep -q "connection to the database is lost" "$work/log.$port" ||
    { echo "a failed statement taken for a lost connection:"; cat "$work/log.$port"; exit 1; }
done

# PostgreSQL restarts while submissions come in, twice: the second outage is recovered like the
# first. Each outage is logged once (its loss, its first failed attempt, the reconnection).
psql_count() { as_pg "$bin/psql" -h "$work" -p "$pgport" -U postgres -Atc "SELECT count(*) FROM submissions"; }
before=$(psql_count)
acked=0
for outage in 1 2; do
  as_pg "$bin/pg_ctl" -D "$work/pg" -m fast -w stop >/dev/null
  for i in $(seq 1 10); do
    for port in $portA $portB; do
      out=$(curl -s -w ' %{http_code}' "http://127.0.0.1:$port/zm2.asp?$i&0&0&0&Down$i&$((2 * i))")
      case "$out" in
        *" 503") grep -q "busy" <<<"$out" || { echo "a 503 without busy: $out"; exit 1; } ;;
        *) echo "answered while PostgreSQL was down: $out"; exit 1 ;;
      esac
    done
    sleep 0.1
  done
  as_pg "$bin/pg_ctl" -D "$work/pg" -l "$work/pg.log" -w -t 60 \
    -o "-p $pgport -k $work -c listen_addresses=127.0.0.1" start >/dev/null
  for port in $portA $portB; do
    ok=
    for i in $(seq 1 50); do
      code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/zm2.asp?$i&0&0&0&Up$port&$((2 * i))")
      [ "$code" = 200 ] && { ok=1; acked=$((acked + 1)); break; }
      sleep 0.1
    done
    [ -n "$ok" ] || { echo "instance on $port does not store again after restart $outage"; cat "$work/log.$port"; exit 1; }
  done
done
# A quiet instance notices the lost connection (and with it its LISTEN) by itself: restarted
# once more without a request to it, it still shows another's new record without its poll.
as_pg "$bin/pg_ctl" -D "$work/pg" -m fast -w stop >/dev/null
sleep 1.5
as_pg "$bin/pg_ctl" -D "$work/pg" -l "$work/pg.log" -w -t 60 \
  -o "-p $pgport -k $work -c listen_addresses=127.0.0.1" start >/dev/null
eventually 50 '[ "$(curl -s -o /dev/null -w '\''%{http_code}'\'' "http://127.0.0.1:$portB/zm2.asp?0&0&0&0&Quiet&0")" = 200 ]' || { echo "instance on $portB does not answer after the third restart"; exit 1; }
curl -sf "http://127.0.0.1:$portB/zm2.asp?0&0&0&901&Quietly&3604" >/dev/null
eventually 50 'curl -sf "http://127.0.0.1:$portA/zimble1.asp" | grep -q Quietly' || { echo "the quiet instance did not listen again after the restart"; cat "$work/log.$portA"; exit 1; }
acked=$((acked + 2))
for i in $(seq 100 119); do
  port=$(( i % 2 ? portA : portB ))
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/zm2.asp?$i&0&0&0&After$i&$((2 * i))")" = 200 ] ||
    { echo "a submission after the restart failed"; exit 1; }
  acked=$((acked + 1))
done
# Both listen again: a record through one shows on the other (no poll between instances).
curl -sf "http://127.0.0.1:$portB/zm2.asp?0&0&0&888&Relisten&3552" >/dev/null
eventually 30 'curl -sf "http://127.0.0.1:$portA/zimble1.asp" | grep -q Relisten' || { echo "after the restart the other instance does not show the new record"; exit 1; }
acked=$((acked + 1))
after=$(psql_count)
# (The Quiet peek stores a submission too.)
[ "$after" = "$((before + acked))" ] || { echo "acknowledged $acked after $before, found $after"; exit 1; }
for port in $portA $portB; do
  log="$work/log.$port"
  grep -q "connection to the database is lost (.\+); reconnecting" "$log" || { echo "no loss logged with its reason:"; cat "$log"; exit 1; }
  grep -q "reconnecting, attempt 1 failed: .\+; next in" "$log" || { echo "no attempt logged with its reason:"; cat "$log"; exit 1; }
  reconnected=$(grep -c "reconnected to the database after" "$log" || true)
  [ "$reconnected" -ge 2 ] || { echo "not every outage recovered and logged:"; cat "$log"; exit 1; }
  attempts=$(grep -c "reconnecting, attempt" "$log" || true)
  [ "$attempts" -le "$reconnected" ] || { echo "more than one attempt logged per outage:"; cat "$log"; exit 1; }
  ! grep -E ': $' "$log" || { echo "a log line with an empty reason"; exit 1; }
done

# Passwords: never in the output, and taken from libpq's usual places when not in the URL.
secret='s3cr:et@x'
as_pg "$bin/psql" -h "$work" -p "$pgport" -U postgres -qc "CREATE ROLE scorer LOGIN PASSWORD '$secret'" >/dev/null
as_pg "$bin/psql" -h "$work" -p "$pgport" -U postgres -qc "CREATE DATABASE scores OWNER scorer" >/dev/null
plain="postgresql://scorer@127.0.0.1:$pgport/scores"
portC=$((portB + 1))
"$build/server/zimble-scored" --listen "127.0.0.1:$portC" --db "postgresql://scorer:s3cr%3Aet%40x@127.0.0.1:$pgport/scores" \
  --rate-limit 0 2>"$work/c.log" &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$portC/health" >/dev/null && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$portC/health" >/dev/null || { echo "the instance with a password did not start: $(cat "$work/c.log")"; exit 1; }
curl -sf "http://127.0.0.1:$portC/zm2.asp?5&0&0&0&Pw&10" >/dev/null
metrics=$(curl -sf "http://127.0.0.1:$portC/metrics")
grep -qF "database $plain," "$work/c.log" || { echo "the start-up line does not name the database: $(cat "$work/c.log")"; exit 1; }
grep -q s3cr "$work/c.log" && { echo "the log shows the password: $(cat "$work/c.log")"; exit 1; }
grep -q s3cr <<<"$metrics" && { echo "/metrics shows the password"; exit 1; }
run() { env -u PGPASSWORD -u PGPASSFILE "$@" "$build/server/zimble-scored" --db "$plain" --list --limit 1 2>&1; }
out=$(run PGPASSWORD="$secret") || { echo "PGPASSWORD was not used: $out"; exit 1; }
grep -q "Pw" <<<"$out" || { echo "unexpected --list output: $out"; exit 1; }
printf '127.0.0.1:%s:scores:scorer:s3cr\\:et@x\n' "$pgport" >"$work/pgpass"
chmod 600 "$work/pgpass"
out=$(run PGPASSFILE="$work/pgpass") || { echo "PGPASSFILE was not used: $out"; exit 1; }
mkdir -p "$work/home" && cp "$work/pgpass" "$work/home/.pgpass"
out=$(run HOME="$work/home") || { echo "~/.pgpass was not used: $out"; exit 1; }
for wrong in "PGPASSWORD=wrong:pass" "PGPASSFILE=/nonexistent"; do
  status=0
  out=$(run "$wrong") || status=$?
  [ "$status" = 1 ] && grep -q "authentication failed for user scorer" <<<"$out" \
    || { echo "with $wrong: status $status, $out"; exit 1; }
  grep -qE 'wrong:pass|\\u\{000a\}' <<<"$out" && { echo "with $wrong the output shows the password or a line break: $out"; exit 1; }
  [ "$(wc -l <<<"$out")" = 1 ] || { echo "with $wrong more than one line: $out"; exit 1; }
done
echo "PostgreSQL, two instances: ok"
