-- wrk script for scripts/bench-check.sh: posts update checks, each with a fresh nonce, and
-- records every nonce sent and every reply received (one per line) for veko-verify-replies.
-- Arguments: OUT_DIR MAX_REPLIES_PER_THREAD.
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end

function init(args)
  out_dir, max_replies = args[1], tonumber(args[2])
  math.randomseed(os.time() + id * 7919)
  sent, received = 0, 0
  nonces = io.open(out_dir .. "/nonces-" .. id, "w")
  replies = io.open(out_dir .. "/replies-" .. id, "w")
  nonces:setvbuf("line")
  replies:setvbuf("line")
end

function request()
  sent = sent + 1
  -- 16 hex digits, unique per run: thread, a random part and a counter.
  local nonce = string.format("%02x%06x%08x", id % 256, math.random(0, 0xffffff), sent)
  nonces:write(nonce, "\n")
  return wrk.format("POST", "/update/check", {["Content-Type"] = "application/x-www-form-urlencoded"},
                    "nonce=" .. nonce .. "&product=VEKO-Launcher&ver=0.0.0")
end

function response(status, headers, body)
  received = received + 1
  replies:write(status, " ", (body:gsub("[\r\n]", " ")), "\n")
  if received >= max_replies then wrk.thread:stop() end
end

function done(summary, latency, requests)
  io.write(string.format("wrk: %d replies in %.2f s, %d errors, latency p50 %.2f ms, p99 %.2f ms\n",
                         summary.requests, summary.duration / 1e6,
                         summary.errors.connect + summary.errors.read + summary.errors.write +
                           summary.errors.status + summary.errors.timeout,
                         latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
