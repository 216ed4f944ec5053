/*!50003 SET sql_mode = 'NO_BACKSLASH_ESCAPES' */ ;
SELECT 'C:\';
/*!40000 SELECT 1 /* c
*/ , 'x */ ; CREATE USER a@b;
' ;
select 'a\
b';
