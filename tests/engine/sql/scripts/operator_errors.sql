-- What the operators refuse, one statement per check.
CREATE TABLE t1 (id INTEGER, name STRING(10));
CREATE TABLE t2 (id INTEGER, x STRING(10));
INSERT INTO t1 VALUES (1, 'one');
INSERT INTO t2 VALUES (1, 'a');

SELECT * FROM nosuch;
! 4 Cannot open table 'nosuch'
SELECT z.id FROM t1;
! 14 Invalid table name. Table name = 't1', alias = '', invalid table name = 'z'
SELECT * FROM t1 JOIN t2 USING (nosuch);
! 20 Invalid field. Table name = '', FieldName = 'nosuch'
SELECT nosuch FROM t1;
! 33 Field 'nosuch' not found
SELECT t2.* FROM t1;
! 33 Field 't2.*' not found
SELECT id FROM t1 UNION CORRESPONDING SELECT x FROM t2;
! 36
SELECT id FROM t1 GROUP BY nosuch;
! 46 Invalid field. Table name = '', FieldName = 'nosuch'
SELECT id FROM t1, t2 GROUP BY id;
! 46 Invalid field. Table name = '', FieldName = 'id', i = 0, FieldExists = 2
SELECT name FROM t1 GROUP BY id;
! 49 Field is not included in GROUP BY list.
SELECT * FROM t1 ORDER BY nosuch;
! 1051 Column 'nosuch' from ORDER BY clause not found
SELECT * FROM t1 WHERE nosuch = 1;
! 1052 Field 'nosuch' not found
SELECT * FROM t1 a, t2 a;
! 1093 Duplicate table pseudonym 'a'

-- A condition no table can take is tested on every joined row.
SELECT name, x FROM t1 LEFT JOIN t2 ON t1.id = t2.id + 1 WHERE x IS NULL;
> one|
SELECT name FROM t1 WHERE 1 = 0;
SELECT name FROM t1 WHERE 1 = 1;
> one

-- Grouped: a select-list field that no table has.
SELECT nosuch, COUNT(*) FROM t1 GROUP BY id;
! 48 Field not found. Table name = '', Field name = 'nosuch'
