CREATE TABLE t (a INTEGER, b STRING(20) NOT NULL, c WIDESTRING(10), PASSWORD "x", BLOBCOMPRESSIONLEVEL MAX, PRIMARY KEY (a));
DROP TABLE t;
CREATE TABLE t (a INTEGER, b STRING(20) NOT NULL, c WIDESTRING(10), BLOBCOMPRESSIONLEVEL MAX, PRIMARY KEY (a));
CREATE TABLE t (a INTEGER);
! 2117
INSERT INTO t VALUES (1, 'one', 'w');
INSERT INTO t VALUES (1, 'again', 'w');
! 0 TVazuDataSet.InternalPost - key violation.
CREATE TABLE u (a NUMBER);
! 2007
CREATE TABLE u (b STRING);
! 2008
CREATE TABLE u (b STRING(0));
! 2009
CREATE TABLE u a INTEGER;
! 2004
CREATE TABLE u (a INTEGER) x;
! 2015
CREATE TABLE u (a INTEGER NOT 5);
! 2012
CREATE TABLE u (BLOBCOMPRESSIONLEVEL HUGE);
! 2020
CREATE TABLE u (a INTEGER, LASTAUTOINC 'x');
! 2026
CREATE TABLE u (a INTEGER, a STRING(3));
! 2014
CREATE TABLE v (id AUTOINC, n INTEGER, LASTAUTOINC 41);
INSERT INTO v (n) VALUES (1);
SELECT id FROM v;
> 42

ALTER TABLE t DROP (nosuch);
ALTER TABLE t MODIFY (nosuch INTEGER);
! 2048
ALTER TABLE t ADD (d DATE, e INTEGER);
SELECT * FROM t;
> 1|one|w||
ALTER TABLE t MODIFY (b STRING(3));
SELECT b FROM t;
> one
-- b keeps its NOT NULL; the table keeps its primary index.
INSERT INTO t (a) VALUES (7);
! 0 Field 'b' must have a value
INSERT INTO t VALUES (1, 'dup');
! 0 TVazuDataSet.InternalPost - key violation.
ALTER TABLE t DROP (c, e);
SELECT * FROM t;
> 1|one|
ALTER TABLE t ADD (b INTEGER);
! 2047
ALTER TABLE t RENAME (b);
! 2041
ALTER TABLE t SELECT (b);
! 2040
ALTER TABLE t ADD (z INTEGER, PRIMARY KEY (b));
INSERT INTO t VALUES (1, 'two');
INSERT INTO t VALUES (5, 'one');
! 0 TVazuDataSet.InternalPost - key violation.
ALTER TABLE t DROP (z);
DELETE FROM t WHERE b = 'two';
~ 1

CREATE UNIQUE INDEX ix ON t (b DESC NOCASE);
CREATE INDEX ix0 ON t (b, a DESC);
DROP INDEX t.ix0;
INSERT INTO t VALUES (2, 'one');
! 0 TVazuDataSet.InternalPost - key violation.
INSERT INTO t VALUES (2, 'two');
SELECT a FROM t WHERE b = 'two';
> 2
CREATE INDEX ix2 ON t b;
! 2056
CREATE INDEX ON t (b);
! 2054
CREATE INDEX ix3 ON t (b) x;
! 2050
DROP INDEX t ix;
! 2064
DROP INDEX t.ix;
DROP INDEX t.ix;
! 0
DROP TABLE t;
SELECT * FROM t;
! 4
DROP TABLE t;
! 2033
DROP TABLE t x;
! 2015

-- Table names are file names inside the database and never leave it.
CREATE TABLE [../escaped] (a INTEGER);
! 2014 Error creating table: 'Invalid table name '../escaped''
CREATE TABLE [sub/t] (a INTEGER);
! 2014
SELECT * FROM [/etc/].passwd;
! 4
