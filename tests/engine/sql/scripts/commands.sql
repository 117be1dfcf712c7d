-- How the script processor picks and checks commands.
CREATE TABLE t (a INTEGER);
DELETE FROM t; INSERT INTO t VALUES (1);
INSERT INTO t VALUES (2); SELECT * FROM t;
> 1
> 2
ALTER INDEX x;
! 2035
CREATE VIEW v;
! 2002
GRANT x;
! 1003
frobnicate t;
! 1059
CREATE;
! 2001
SELECT * FROM t x y;
! 1006 Unexpected token 'y' found at line 17, column 19
SELECT * FROM t WHERE (a = 1;
! 1
SELECT * FROM t WHERE a = 12abc;
! 44
SELECT * FROM t WHERE a =
  1 AND;
! 1041 Boolean expression expected, but '' found at line 24, column 8
SELECT TOP x * FROM t;
! 1091
SELECT TOP 1, 2 * FROM t;
> 2
SELECT * FROM t ORDER a;
! 1045
SELECT * FROM t ORDER BY 5;
! 1048
