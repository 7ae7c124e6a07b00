#!/usr/bin/env python3
"""deepsift-sample-dbs.py OUT: writes five small SQLite files with deleted rows of every kind Deepsift
reads (UTF-8 and UTF-16 text, a write-ahead log left beside its file, page sizes of 1, 4 and 8 KB,
columns added after rows were stored, rows that spill over onto overflow pages, freed pages), for
scripts/deepsift-dump-all.sh to compare what a carver change recovers before and after."""
import os
import random
import shutil
import sqlite3
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def make(name, seed, enc=None, wal=False, pagesize=4096, n=3000):
    r = random.Random(seed)
    p = os.path.join(out, name)
    for s in ("", "-wal", "-shm"):
        if os.path.exists(p+s): os.remove(p+s)
    c = sqlite3.connect(p, isolation_level=None)
    c.execute("pragma page_size=%d" % pagesize)
    if enc: c.execute("pragma encoding='%s'" % enc)
    c.execute("pragma secure_delete=off")
    if wal: c.execute("pragma journal_mode=wal")
    c.execute("create table t1(id integer primary key autoincrement, a text, b integer, c real, d blob, e text not null default 'x')")
    c.execute("create table t2(x integer, y text, z integer not null)")
    c.execute("create table t3(k integer primary key, v text)")
    c.execute("create index i1 on t1(a)")
    def txt(k): return "".join(r.choice("abcdefghijklmnopqrstuvwxyz äöü€中") for _ in range(k))
    for i in range(n):
        big = r.random() < 0.05
        c.execute("insert into t1(a,b,c,d,e) values(?,?,?,?,?)", (txt(r.randint(0, 3000 if big else 60)), r.randint(-10**12, 10**12) if r.random()<0.5 else r.randint(0,3), r.random()*1000 if r.random()<0.7 else float(r.randint(0,5)), r.randbytes(r.randint(0, 5000 if big else 30)) if r.random()<0.6 else None, txt(5)))
        c.execute("insert into t2(x,y,z) values(?,?,?)", (r.randint(0, 100), txt(r.randint(1, 20)), i))
        if i % 3 == 0: c.execute("insert into t3(v) values(?)", (txt(r.randint(1, 200)),))
        if i == n//2:
            c.execute("alter table t2 add column w text default 'dflt'")
            c.execute("alter table t3 add column u integer default 7")
    c.execute("delete from t1 where id % 5 = 0")
    c.execute("delete from t2 where x % 4 = 1")
    c.execute("update t1 set a = a || 'u' where id % 7 = 0")
    c.execute("delete from t3 where k % 3 = 0")
    c.execute("delete from t1 where id between 1000 and 1400")
    if wal:
        c.execute("delete from t1 where id % 11 = 0")
        c.execute("update t2 set y='w' where x % 9 = 0")
        shutil.copy(p, p+".copy"); shutil.copy(p+"-wal", p+".copy-wal")
        c.close()
        os.replace(p+".copy", p); os.replace(p+".copy-wal", p+"-wal")
        if os.path.exists(p+"-shm"): os.remove(p+"-shm")
    else:
        c.close()
make("plain.db", 1)
make("utf16.db", 2, enc="UTF-16le")
make("wal.db", 3, wal=True)
make("small.db", 4, pagesize=1024, n=2000)
make("big.db", 5, pagesize=8192, n=6000)
