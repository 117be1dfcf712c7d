-- The AutoInc field is the table's record ID, shown after the stored fields.
CREATE TABLE t (id AUTOINC, a INTEGER, b STRING(10));
INSERT INTO t (a, b) VALUES (1, 'x');
INSERT INTO t (b, a) VALUES ('y', 2);
-- A column list of another length is ignored: values go by position.
INSERT INTO t (b) VALUES (3, 'z', 10);
SELECT * FROM t;
> 1|x|1
> 2|y|2
> 3|z|10
INSERT INTO t (id) VALUES (10);
! 2158 AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (10) failed
SELECT COUNT(*) FROM t;
> 3
INSERT INTO t (a) VALUES (4);
SELECT id FROM t WHERE a = 4;
> 11
SELECT LASTAUTOINC(t) FROM t WHERE a = 1;
> 11
INSERT INTO t SELECT a + 10, b, NULL FROM t WHERE a < 3;
~ 2
SELECT id, a, b FROM t WHERE a > 10;
> 12|11|x
> 13|12|y

UPDATE t SET b = 'q', a = a + 100 WHERE b = 'x';
~ 2
SELECT a, b FROM t WHERE b = 'q';
> 101|q
> 111|q
-- Later assignments see the values of earlier ones.
UPDATE t SET a = 1, b = CAST(a AS VARCHAR) WHERE id = 2;
~ 1
SELECT a, b FROM t WHERE id = 2;
> 1|1
UPDATE t SET a = NULL, b = CAST(a AS VARCHAR) WHERE id = 2;
SELECT a, b, id FROM t WHERE id = 2;
> ||2
UPDATE t SET a = 1, b = '1' WHERE id = 2;
UPDATE t SET id = 1 WHERE id = 2;
! 2157
UPDATE t SET nosuch = 1;
! 33
UPDATE t SET a 1;
! 2086
UPDATE t SET a = 1 b = 2;
! 2088
UPDATE t a = 1;
! 2085

DELETE FROM t WHERE 1 = 0;
~ 0
DELETE FROM t WHERE a > 100;
~ 2
SELECT COUNT(*) FROM t;
> 4
DELETE FROM t;
~ 4
SELECT * FROM t;
DELETE FROM t x y;
! 2067
-- DELETE and UPDATE take WHERE only, and change one table.
CREATE TABLE d (a INTEGER);
INSERT INTO d VALUES (1);
INSERT INTO d VALUES (2);
DELETE FROM d HAVING a = 1;
! 2067 Unexpected token 'HAVING'
DELETE FROM d GROUP BY a;
! 2067 Unexpected token 'GROUP'
DELETE FROM d WHERE a = 1 ORDER BY a;
! 2067 Unexpected token 'ORDER'
DELETE FROM d, t WHERE d.a = t.a;
! 2088 Token 'WHERE (DELETE and UPDATE change one table)' expected, but ','
DELETE FROM d JOIN t ON d.a = t.a;
! 2088 Token 'WHERE (DELETE and UPDATE change one table)' expected, but 'JOIN'
UPDATE d, t SET a = 1;
! 2088 Token 'SET (DELETE and UPDATE change one table)' expected, but ','
UPDATE d LEFT JOIN t ON d.a = t.a SET a = 1;
! 2088 Token 'SET (DELETE and UPDATE change one table)' expected, but 'LEFT'
UPDATE d SET a = 3 WHERE a = 1 GROUP BY a;
! 2069 Unexpected token 'GROUP'
SELECT a FROM d;
> 1
> 2

INSERT INTO t;
! 2075 Unexpected end of SQL command found at line 86
INSERT t VALUES (1);
! 2071
INSERT INTO t VALUES 1;
! 2077
INSERT INTO t (a b) VALUES (1);
! 2074
INSERT INTO nosuch VALUES (1);
! 4
